/*
 * Turns the base64 text of a save into a JSON tree and reads typed values out of it by key.
 * DecodeSaveDocument yields valid UTF-8, which ParseSaveDocument parses, giving an empty optional
 * on bad input. The Key readers look keys up through Member, so a missing key throws
 * TSaveDocumentError. The number readers parse the text that KeyText returns, so 12 and "12" in
 * the document read alike. ServerNumber goes the other way, from a double to text.
 */
#include "orders/SaveDocument.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "platform/Regional.h"
#include "platform/Utf8.h"

namespace orders {

namespace {

constexpr std::array<signed char, 256> MakeAlphabet() {
  std::array<signed char, 256> table{};
  for (auto& c : table) c = -1;
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(letters[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kAlphabet = MakeAlphabet();

// Characters outside the alphabet, such as line breaks, are skipped, and the first "=" ends the
// input, so padding is optional and malformed text raises no error here.
std::string DecodeBase64(std::string_view aText) {
  std::string bytes;
  bytes.reserve(aText.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  for (const char ch : aText) {
    if (ch == '=') break;
    // The cast keeps the index within 0 to 255; a plain char may be signed, and a byte above 0x7F
    // would then index before the table.
    const int value = kAlphabet[static_cast<unsigned char>(ch)];
    if (value < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
      bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
      bytes.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // Two leftover characters carry 12 bits, one byte plus 4 spare: "QQ" is 16 and 16, so group is
  // 1040 and 1040 >> 4 is 65, "A". Three carry 18 bits, two bytes plus 2 spare. A single one has
  // only 6 bits and is dropped.
  if (count == 2) {
    bytes.push_back(static_cast<char>((group >> 4) & 0xFF));
  } else if (count == 3) {
    bytes.push_back(static_cast<char>((group >> 10) & 0xFF));
    bytes.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return bytes;
}

const TJson& Member(const TJson& aObject, const char* aKey) {
  if (!aObject.is_object()) {
    throw TSaveDocumentError("Документ заказа не является объектом JSON");
  }
  const auto it = aObject.find(aKey);
  if (it == aObject.end()) {
    throw TSaveDocumentError(std::string("В документе заказа нет ключа \"") + aKey + "\"");
  }
  return *it;
}

}  // namespace

std::string DecodeSaveDocument(std::string_view aBase64) {
  std::string bytes = DecodeBase64(aBase64);
  // Well-formed text, what a phone sends, is kept as it is rather than copied.
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = platform::utf8::sequenceLength(bytes, pos);
    if (n == 0) {
      // Valid UTF-8 out of any bytes: each maximal invalid subsequence becomes U+FFFD.
      return platform::utf8::sanitize(bytes, platform::utf8::kReplacementCharacter,
                                      platform::utf8::Replace::eachMaximalSubpart);
    }
    pos += n;
  }
  return bytes;
}

std::optional<TJson> ParseSaveDocument(const std::string& aText) {
  struct TTooDeep {};
  try {
    return TJson::parse(aText, [](int aDepth, TJson::parse_event_t, TJson&) {
      // Throwing stops the parse at once; returning false would only discard the value while the
      // parser went on through the nesting.
      if (aDepth > kMaxDocumentDepth) throw TTooDeep{};
      return true;
    });
  } catch (const TJson::exception&) {
    // parse_error for the syntax, out_of_range for a number no double holds
  } catch (const TTooDeep&) {
  }
  return std::nullopt;
}

// Scalars come back as text: null as "", true as "true", 12.5 as "12.5" with a dot whatever the
// regional settings. Arrays and objects throw.
std::string KeyText(const TJson& aObject, const char* aKey) {
  const TJson& value = Member(aObject, aKey);
  switch (value.type()) {
    case TJson::value_t::string:
      return value.get<std::string>();
    case TJson::value_t::null:
      return std::string();
    case TJson::value_t::boolean:
    case TJson::value_t::number_integer:
    case TJson::value_t::number_unsigned:
    case TJson::value_t::number_float:
      return value.dump();
    default:
      throw TSaveDocumentError(std::string("Значение ключа \"") + aKey +
                               "\" документа заказа не является строкой или числом");
  }
}

// The whole text must be one 32-bit number: "+5" gives 5, while "", " 5", "12a", "12.0" and
// "2147483648" throw. "+-5" is emptied first, since from_chars would otherwise accept the "-5"
// left after the plus.
std::int32_t ParseInteger(std::string_view aText) {
  // from_chars takes an optional "-" and digits; a "+" is allowed in front of the digits only.
  std::string_view digits = aText;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') digits = std::string_view();
  }
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || ptr != end) {
    throw TSaveDocumentError("\"" + std::string(aText) + "\" не является целым числом");
  }
  return value;
}

double ParseRegionalDecimal(std::string_view aText) {
  return platform::Regional::current().parseFloat(aText);
}

std::int32_t KeyInteger(const TJson& aObject, const char* aKey) {
  return ParseInteger(KeyText(aObject, aKey));
}

double KeyDecimal(const TJson& aObject, const char* aKey) {
  return ParseRegionalDecimal(KeyText(aObject, aKey));
}

// Accepts a dot as well as the regional separator: where that is a comma, "12.5" becomes "12,5"
// before parsing and "12,5" passes unchanged. KeyDecimal makes no such replacement.
double KeyDecimalDotted(const TJson& aObject, const char* aKey) {
  std::string text = KeyText(aObject, aKey);
  const char separator = platform::Regional::current().decimalSeparator();
  for (char& ch : text) {
    if (ch == '.') ch = separator;
  }
  return ParseRegionalDecimal(text);
}

const TJson& KeyArray(const TJson& aObject, const char* aKey) {
  const TJson& value = Member(aObject, aKey);
  if (!value.is_array()) {
    throw TSaveDocumentError(std::string("Значение ключа \"") + aKey +
                             "\" документа заказа не является массивом");
  }
  return value;
}

TJson& KeyObject(TJson& aObject, const char* aKey) {
  // The check must come before the non-const operator[] below, which would insert a null under a
  // missing key instead of failing.
  if (!Member(aObject, aKey).is_object()) {
    throw TSaveDocumentError(std::string("Значение ключа \"") + aKey +
                             "\" документа заказа не является объектом");
  }
  return aObject[aKey];
}

// Strips spaces and control bytes up to 0x20 from both ends; text of nothing else becomes empty.
// The unsigned casts keep UTF-8 bytes above 0x7F from comparing as negative and being cut off.
std::string TrimBlanks(std::string_view aText) {
  std::size_t begin = 0;
  std::size_t end = aText.size();
  while (begin < end && static_cast<unsigned char>(aText[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(aText[end - 1]) <= 0x20) --end;
  return std::string(aText.substr(begin, end - begin));
}

// to_chars ignores the locale and writes the shortest text that reads back as the same double, so
// 12.5 is "12.5" even where the regional separator is a comma.
std::string ServerNumber(double aValue) {
  std::array<char, 64> buffer{};
  const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), aValue);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), ptr);
}

}  // namespace orders
