// The regional settings of platform/Regional.h from the C library's locales.
#include <langinfo.h>
#include <locale.h>

#include <ctime>

#include "platform/Regional.h"

namespace platform {
namespace {

// A locale object owned for the life of the process (the format functions use it).
struct LocaleHandle {
  locale_t value = nullptr;
  explicit LocaleHandle(const char* name) : value(newlocale(LC_ALL_MASK, name, nullptr)) {}
  ~LocaleHandle() {
    if (value) freelocale(value);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
};

}  // namespace

const Regional& Regional::current() {
  // Never destroyed: service threads may still read it while the process exits.
  static const Regional* settings = [] {
    try {
      return new Regional(fromLocale(""));
    } catch (const std::exception&) {
      return new Regional();  // the environment names no installed locale: the C settings
    }
  }();
  return *settings;
}

Regional Regional::fromLocale(const std::string& localeName) {
  LocaleHandle loc(localeName.c_str());
  if (!loc.value) {
    throw std::runtime_error("locale not available: " + localeName);
  }
  Regional r;
  const char* radix = nl_langinfo_l(RADIXCHAR, loc.value);
  r.decimalSeparator_ = (radix && *radix) ? radix[0] : '.';
  const char* dfmt = nl_langinfo_l(D_FMT, loc.value);
  const char* tfmt = nl_langinfo_l(T_FMT, loc.value);
  const char* cs = nl_langinfo_l(CODESET, loc.value);
  if (dfmt && *dfmt) r.shortDate_ = dfmt;
  if (tfmt && *tfmt) r.longTime_ = tfmt;
  if (cs && *cs) r.codeset_ = cs;
  return r;
}

DateTime Regional::now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform
