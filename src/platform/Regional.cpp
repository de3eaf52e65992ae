/*
 * Converts numbers and date-times to text and back in two forms: the regional one, built from the
 * separator and strftime formats held in the object, and the canonical one, whose functions are
 * static and ignore them. formatFloat() starts from the canonical text and swaps the point, while
 * formatPlainDecimal() lends a buffer to writePlainDecimal() and turns its 0 into no value. The
 * regional date and time formatters end in formatTm(). Both parsers throw ConvertError for text
 * they refuse.
 */
#include "platform/Regional.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

// Works in two passes: the "%-" conversions are first replaced by digits, then strftime fills in
// the rest. For day 5, "%-d.%m.%Y" reaches strftime as "5.%m.%Y". Weekday and day of the year are
// not set in tm.
std::string formatTm(const std::string& format, const DateTime& v) {
  std::tm tm{};
  tm.tm_year = v.year - 1900;
  tm.tm_mon = v.month - 1;
  tm.tm_mday = v.day;
  tm.tm_hour = v.hour;
  tm.tm_min = v.minute;
  tm.tm_sec = v.second;
  // The numbers without a leading zero ("%-d", as Windows' "d" and "H" write them) are put in
  // here: not every platform's strftime knows the flag.
  std::string expanded;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // The pair is copied whole so that its second '%' cannot start a conversion: "%%-d" must come
    // out as the literal text "%-d".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      expanded += "%%";
      ++i;
      continue;
    }
    if (format[i] != '%' || i + 2 >= format.size() || format[i + 1] != '-') {
      expanded += format[i];
      continue;
    }
    int number = -1;
    switch (format[i + 2]) {
      case 'd': number = v.day; break;
      case 'm': number = v.month; break;
      case 'y': number = v.year % 100; break;
      case 'H': number = v.hour; break;
      case 'I': number = v.hour % 12 == 0 ? 12 : v.hour % 12; break;
      case 'M': number = v.minute; break;
      case 'S': number = v.second; break;
    }
    // For a letter not listed above only the '%' is copied; the next rounds copy the rest, so
    // strftime gets that conversion unchanged.
    if (number < 0) {
      expanded += format[i];
      continue;
    }
    expanded += std::to_string(number);
    i += 2;
  }
  char buf[128];
  // The formats hold only numeric conversions (%d %m %y %Y %H %M %S ...), which need no locale.
  std::size_t n = std::strftime(buf, sizeof buf, expanded.c_str(), &tm);
  // n is 0 when the text and its terminator do not fit in buf, and the result is then empty.
  return std::string(buf, n);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// "NAN", "INF" and whole numbers hold no point and pass through unchanged.
std::string Regional::formatFloat(double value) const {
  std::string text = canonicalFloat(value);
  if (decimalSeparator_ != '.') {
    for (char& c : text) {
      if (c == '.') c = decimalSeparator_;
    }
  }
  return text;
}

// Every refusal comes before the first write, so a result of 0 leaves the buffer untouched. With
// '.' as separator, "-012.50" loses its leading and trailing zero and becomes "-12.5", length 5.
std::size_t Regional::writePlainDecimal(std::string_view text, char* out) const {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const std::size_t intBegin = i;
  while (i < text.size() && digit(i)) ++i;
  const std::size_t intEnd = i;
  std::size_t fracBegin = i, fracEnd = i;
  if (i < text.size() && text[i] == '.') {
    fracBegin = ++i;
    while (i < text.size() && digit(i)) ++i;
    fracEnd = i;
    if (fracEnd == fracBegin) return 0;
  }
  // Both sides of a point need digits, so ".5" is refused here and "5." just above; an exponent or
  // a blank stops the scan early and is refused too.
  if (i != text.size() || intEnd == intBegin) return 0;

  std::size_t significantFrom = intBegin;  // the integer part without its leading zeros
  while (significantFrom < intEnd && text[significantFrom] == '0') ++significantFrom;
  while (fracEnd > fracBegin && text[fracEnd - 1] == '0') --fracEnd;  // no trailing zeros
  const std::size_t intDigits = intEnd - significantFrom;
  std::size_t significant = intDigits + (fracEnd - fracBegin);
  // Zeros right after the point are not significant when the integer part is zero: "0.00125"
  // counts 3 digits, not 5.
  if (intDigits == 0) {
    std::size_t leading = fracBegin;
    while (leading < fracEnd && text[leading] == '0') ++leading;
    // The sign is dropped to agree with canonicalFloat(), which turns "-0" into "0".
    if (leading == fracEnd) {  // zero, "-0.00" included
      *out = '0';
      return 1;
    }
    // %g writes an exponent below 0.0001.
    if (leading - fracBegin > 3) return 0;
    significant = fracEnd - leading;
  }
  // Up to 15 significant digits a double keeps every one of them, and the general format then
  // writes exactly these digits without an exponent (the integer part has at most 15 digits).
  if (significant > 15) return 0;

  char* const begin = out;
  if (negative) *out++ = '-';
  if (intDigits == 0) {
    *out++ = '0';
  } else {
    out = std::copy_n(text.data() + significantFrom, intDigits, out);
  }
  // The fraction may have been trimmed to nothing: "12.00" gives "12" with no separator.
  if (fracEnd > fracBegin) {
    *out++ = decimalSeparator_;
    out = std::copy_n(text.data() + fracBegin, fracEnd - fracBegin, out);
  }
  return static_cast<std::size_t>(out - begin);
}

std::optional<std::string> Regional::formatPlainDecimal(std::string_view text) const {
  std::string out(text.size() + 1, '\0');
  const std::size_t length = writePlainDecimal(text, out.data());
  if (length == 0) return std::nullopt;
  out.resize(length);
  return out;
}

// Rounding to 15 digits hides binary noise: 0.1 + 0.2 gives "0.3". From 1e15 upwards the text has
// an exponent ("1e+15").
std::string Regional::canonicalFloat(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // General format with 15 significant digits, as printf's %.15g writes it, without the locale.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text == "-0") text = "0";
  return text;
}

// Checks the form by hand while copying it with '.' as the separator, because from_chars knows no
// locale. With ',' as the regional separator "1,5" is read as 1.5, and "1.5" is refused since the
// scan stops at the point.
double Regional::parseFloat(std::string_view text) const {
  std::string_view t = text;
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  // Never returns; the double return type only lets callers write "return fail()". The message
  // quotes the text with its blanks.
  auto fail = [&]() -> double {
    throw ConvertError("'" + std::string(text) + "' is not a valid floating point value");
  };
  if (t.empty()) return fail();
  // Accept only [sign] digits [sep digits] [e [sign] digits] with the regional separator.
  std::string canonical;
  canonical.reserve(t.size());
  std::size_t i = 0;
  if (t[i] == '+' || t[i] == '-') canonical += t[i++];
  // Shared by both sides of the separator, so one digit on either side is enough and a lone
  // separator is refused.
  bool digits = false;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
    canonical += t[i++];
    digits = true;
  }
  if (i < t.size() && t[i] == decimalSeparator_) {
    canonical += '.';
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      canonical += t[i++];
      digits = true;
    }
  }
  if (!digits) return fail();
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    canonical += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) canonical += t[i++];
    bool expDigits = false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      canonical += t[i++];
      expDigits = true;
    }
    if (!expDigits) return fail();
  }
  if (i != t.size()) return fail();
  double value = 0;
  auto [ptr, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  // A number beyond the range of double, such as "1e999", is reported by from_chars and refused,
  // not turned into infinity.
  if (ec != std::errc() || ptr != canonical.data() + canonical.size()) return fail();
  return value;
}

std::string Regional::formatWith(const std::string& format, const DateTime& value) {
  return formatTm(format, value);
}

std::string Regional::formatDate(const DateTime& value) const {
  return formatTm(shortDate_, value);
}

std::string Regional::formatTime(const DateTime& value) const { return formatTm(longTime_, value); }

std::string Regional::formatDateTime(const DateTime& value) const {
  return formatDate(value) + " " + formatTime(value);
}

std::string Regional::canonicalDateTime(const DateTime& v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                v.minute, v.second);
  return buf;
}

// Tries the full form, then the date alone, then the time alone. v is cleared between attempts
// because a failed sscanf keeps what it has already stored: "12:30:00" leaves 12 in year.
DateTime Regional::parseCanonicalDateTime(std::string_view text) {
  DateTime v;
  std::string s(text);
  int n = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%n", &v.year, &v.month, &v.day, &v.hour, &v.minute,
                  &v.second, &n) == 6) {
    return v;
  }
  v = {};
  // The date must use up the whole text, so that "2024-05-06 07:08" is not taken as a bare date
  // with its time lost.
  if (std::sscanf(s.c_str(), "%d-%d-%d%n", &v.year, &v.month, &v.day, &n) == 3 &&
      static_cast<std::size_t>(n) == s.size()) {
    return v;
  }
  v = {};
  if (std::sscanf(s.c_str(), "%d:%d:%d", &v.hour, &v.minute, &v.second) == 3) {
    return v;
  }
  throw ConvertError("'" + s + "' is not a valid date and time");
}

}  // namespace platform
