#pragma once
// Reading the document that the phone sends to SaveOrder: Base64 (standard alphabet) of the UTF-8
// bytes of a JSON object. Internal to orders/.
//
// Every key is read as the text of its value: a JSON string gives its content, a number its
// decimal text, true/false the words "true"/"false", null an empty text. An object or an array
// where a single value is expected, and a missing key, are TSaveDocumentError. Ids and counts are
// 32-bit signed integers in decimal; amounts are parsed with the regional decimal separator.
// All functions are stateless and thread-safe.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orders {

using TJson = nlohmann::ordered_json;

class TSaveDocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Base64 to text. Characters outside the standard alphabet (line breaks, blanks, anything else)
// are skipped; "=" ends the data; a trailing incomplete group of one character is dropped. The
// bytes are read as UTF-8, each invalid sequence becoming U+FFFD, so the result is valid UTF-8.
std::string DecodeSaveDocument(std::string_view aBase64);

// Values nested deeper than this make a document unreadable: the device info is written back out
// by a recursive writer, and no phone sends more than a few levels.
inline constexpr int kMaxDocumentDepth = 64;

// The decoded text as JSON, or nothing when it does not read as JSON: a syntax error, a number
// beyond the range of a double, or values nested deeper than kMaxDocumentDepth.
std::optional<TJson> ParseSaveDocument(const std::string& aText);

// The text of a key's value (see above).
std::string KeyText(const TJson& aObject, const char* aKey);
// A 32-bit signed decimal integer: optional sign, digits, nothing else.
std::int32_t KeyInteger(const TJson& aObject, const char* aKey);
// A decimal number with the regional separator, as the text comes.
double KeyDecimal(const TJson& aObject, const char* aKey);
// As KeyDecimal, with every "." first replaced by the regional separator, so that "1.5" reads as
// one and a half whatever the locale (and "1,5" too where the separator is ",").
double KeyDecimalDotted(const TJson& aObject, const char* aKey);
const TJson& KeyArray(const TJson& aObject, const char* aKey);
TJson& KeyObject(TJson& aObject, const char* aKey);

std::int32_t ParseInteger(std::string_view aText);  // as KeyInteger; TSaveDocumentError
double ParseRegionalDecimal(std::string_view aText);

// Leading and trailing blanks and control characters (every byte up to 0x20) removed.
std::string TrimBlanks(std::string_view aText);

// A number as the server reads it: "." as the separator, the shortest text that reads back as the
// same double ("150.5", "2", "0.1").
std::string ServerNumber(double aValue);

}  // namespace orders
