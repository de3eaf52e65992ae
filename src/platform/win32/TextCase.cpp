#include "platform/TextCase.h"

#include <windows.h>

namespace platform {

// The user's locale's rules (Windows' C library maps only ASCII letters). A character outside
// the 16-bit range keeps its case.
char32_t upperCaseLetter(char32_t letter) {
  if (letter > 0xFFFF || (letter >= 0xD800 && letter <= 0xDFFF)) return letter;
  wchar_t in = static_cast<wchar_t>(letter);
  wchar_t out = in;
  if (::LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr,
                      0) != 1) {
    return letter;
  }
  return out;
}

}  // namespace platform
