#include "platform/TextCase.h"

#include <exception>
#include <locale>

#include "platform/Regional.h"

namespace platform {
namespace {

// The case rules of the workstation's locale when it speaks UTF-8, else the C library's UTF-8
// rules; both map Cyrillic letters.
const std::ctype<wchar_t>& CaseRules() {
  static const std::locale rules = [] {
    try {
      if (Regional::current().codeset() == "UTF-8") {
        return std::locale("");
      }
    } catch (const std::exception&) {
    }
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::ctype<wchar_t>>(rules);
}

}  // namespace

char32_t upperCaseLetter(char32_t letter) {
  return static_cast<char32_t>(CaseRules().toupper(static_cast<wchar_t>(letter)));
}

}  // namespace platform
