#pragma once
// The workstation's regional settings and the one place that formats and parses numbers and
// date-times for everyone.
//
// On this platform the regional settings are the process locale as the environment names it
// (LANG / LC_ALL / LC_NUMERIC / LC_TIME): the decimal separator from LC_NUMERIC, the short date and
// long time formats from LC_TIME. They are read once, on first use, and never change afterwards;
// all functions are thread-safe.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

// A text that is not a number or date-time in the expected form.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regional {
 public:
  // The settings of the process environment's locale (cached).
  static const Regional& current();
  // The settings of a named locale ("C.UTF-8", "ru_RU.UTF-8"); throws std::runtime_error when the
  // locale is not installed.
  static Regional fromLocale(const std::string& localeName);

  char decimalSeparator() const { return decimalSeparator_; }
  const std::string& shortDateFormat() const { return shortDate_; }  // strftime form
  const std::string& longTimeFormat() const { return longTime_; }    // strftime form
  const std::string& codeset() const { return codeset_; }            // "UTF-8", "CP1251", ...

  // General format: at most 15 significant digits, no trailing zeros, the regional separator.
  std::string formatFloat(double value) const;
  // The same text for a number the server wrote in plain decimal form ("-12.50", "0.25"), made
  // from its digits without a conversion to double and back; none when the text is in another
  // form (an exponent, a sign '+', blanks) or when the general format would differ from the
  // digits (more than 15 significant digits, below 0.0001): the caller converts then.
  std::optional<std::string> formatPlainDecimal(std::string_view serverText) const;
  // formatPlainDecimal's text written at aOut, which has room for the server text's size plus
  // one; its length, or 0 where formatPlainDecimal gives none.
  std::size_t writePlainDecimal(std::string_view serverText, char* aOut) const;
  // A number written with the regional separator (digits, optional sign and exponent); surrounding
  // blanks are allowed. Throws ConvertError with a message naming the text.
  double parseFloat(std::string_view text) const;

  std::string formatDate(const DateTime& value) const;      // short date
  std::string formatTime(const DateTime& value) const;      // long time
  std::string formatDateTime(const DateTime& value) const;  // short date, blank, long time
  // A date-time in a format of the kind above: strftime's numeric conversions, and "%-d", "%-m",
  // "%-y", "%-H", "%-I", "%-M", "%-S" for the numbers without a leading zero.
  static std::string formatWith(const std::string& format, const DateTime& value);

  // The canonical forms the server speaks: "1234.5", "YYYY-MM-DD HH:MM:SS".
  static std::string canonicalFloat(double value);
  static std::string canonicalDateTime(const DateTime& value);
  static DateTime parseCanonicalDateTime(std::string_view text);  // also "YYYY-MM-DD", "HH:MM:SS"

  static DateTime now();  // local wall-clock time

 private:
  Regional() = default;
  char decimalSeparator_ = '.';
  std::string shortDate_ = "%m/%d/%y";
  std::string longTime_ = "%H:%M:%S";
  std::string codeset_ = "UTF-8";
};

}  // namespace platform
