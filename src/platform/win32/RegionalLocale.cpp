// The regional settings of platform/Regional.h from Windows' locale information (the user's
// default locale, or a named one).
#include <windows.h>

#include <string>

#include "platform/Regional.h"
#include "platform/win32/LocalePicture.h"
#include "platform/win32/WideText.h"

namespace platform {
namespace {

// Windows' own names are "ru-RU"; the names of the C library ("ru_RU.UTF-8", "C.UTF-8") are
// taken too, so that one test table serves both platforms.
std::wstring windowsLocaleName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  if (base == "C" || base == "POSIX") return LOCALE_NAME_INVARIANT;
  for (char& c : base) {
    if (c == '_') c = '-';
  }
  return win32::widen(base);
}

std::wstring localeInfo(const wchar_t* locale, LCTYPE type) {
  wchar_t buffer[128] = {};
  const int n = ::GetLocaleInfoEx(locale, type, buffer, static_cast<int>(std::size(buffer)));
  return n > 0 ? std::wstring(buffer) : std::wstring();
}

}  // namespace

namespace win32 {

std::string strftimePicture(const std::wstring& picture) {
  std::string out;
  for (std::size_t i = 0; i < picture.size();) {
    const wchar_t c = picture[i];
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    const auto numeric = [&](const char* padded, const char* bare) {
      out += run >= 2 ? padded : bare;
    };
    switch (c) {
      case L'd':
        if (run >= 4) out += "%A";
        else if (run == 3) out += "%a";
        else numeric("%d", "%-d");
        break;
      case L'M':
        if (run >= 4) out += "%B";
        else if (run == 3) out += "%b";
        else numeric("%m", "%-m");
        break;
      case L'y': out += run >= 3 ? "%Y" : (run == 2 ? "%y" : "%-y"); break;
      case L'H': numeric("%H", "%-H"); break;
      case L'h': numeric("%I", "%-I"); break;
      case L'm': numeric("%M", "%-M"); break;
      case L's': numeric("%S", "%-S"); break;
      case L't': out += "%p"; break;
      case L'\'': {
        const std::size_t end = picture.find(L'\'', i + 1);
        const std::size_t stop = end == std::wstring::npos ? picture.size() : end;
        for (char b : win32::narrow(picture.substr(i + 1, stop - i - 1))) {
          out += b == '%' ? std::string("%%") : std::string(1, b);
        }
        i = end == std::wstring::npos ? picture.size() : end + 1;
        continue;
      }
      default:
        for (std::size_t k = 0; k < run; ++k) {
          for (char b : win32::narrow(std::wstring(1, c))) {
            out += b == '%' ? std::string("%%") : std::string(1, b);
          }
        }
    }
    i += run;
  }
  return out;
}

}  // namespace win32

const Regional& Regional::current() {
  // Never destroyed: service threads may still read it while the process exits.
  static const Regional* settings = [] {
    try {
      return new Regional(fromLocale(""));
    } catch (const std::exception&) {
      return new Regional();
    }
  }();
  return *settings;
}

Regional Regional::fromLocale(const std::string& localeName) {
  const std::wstring name = localeName.empty() ? std::wstring() : windowsLocaleName(localeName);
  const wchar_t* locale = localeName.empty() ? LOCALE_NAME_USER_DEFAULT : name.c_str();
  const std::wstring decimal = localeInfo(locale, LOCALE_SDECIMAL);
  if (decimal.empty()) throw std::runtime_error("locale not available: " + localeName);
  Regional r;
  // One byte: the separators Windows offers for numbers are ASCII.
  r.decimalSeparator_ = decimal[0] < 0x80 ? static_cast<char>(decimal[0]) : '.';
  const std::wstring date = localeInfo(locale, LOCALE_SSHORTDATE);
  const std::wstring time = localeInfo(locale, LOCALE_STIMEFORMAT);
  if (!date.empty()) r.shortDate_ = win32::strftimePicture(date);
  if (!time.empty()) r.longTime_ = win32::strftimePicture(time);
  // The user's locale writes files in the system's ANSI code page; a named one in its own.
  unsigned codePage = ::GetACP();
  if (!localeName.empty()) {
    DWORD own = 0;
    if (::GetLocaleInfoEx(locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                          reinterpret_cast<wchar_t*>(&own), sizeof(own) / sizeof(wchar_t)) > 0 &&
        own != 0) {
      codePage = own;
    }
  }
  r.codeset_ = codePage == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(codePage);
  return r;
}

DateTime Regional::now() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return DateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace platform
