/*
 * Turns the path segments and the body of a REST call into one typed value for each parameter the
 * server method declares. ConvertArguments fills the list from left to right: path segments first,
 * then the body for parameters the path left open, then null values up to the declared count. A
 * body that is a plain JSON string is unquoted in place; other bodies are parsed and converted by
 * ArgumentFromJson. Path and JSON share IntegerFromText and NullArgument, so both follow the same
 * rules for numbers and nulls. Input refused here raises TFrameError.
 */
#include "api/FrameArguments.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "api/FrameSegments.h"

using platform::http::equalsNoCase;

namespace frame {

namespace {

// A request body is one argument value (or the "_parameters" list of them); deeper is refused.
constexpr int kMaxBodyDepth = 64;

std::string Quoted(std::string_view aText) {
  constexpr std::size_t kShown = 64;  // an argument may be a whole document
  std::string text = "'";
  if (aText.size() > kShown) {
    text.append(aText.substr(0, kShown));
    text += "...";
  } else {
    text.append(aText);
  }
  return text + "'";
}

// Accepts an optional sign followed by digits only, or true and false in any letter case as 1 and
// 0. Blanks, an empty text and a lone sign are refused.
std::int32_t IntegerFromText(std::string_view aText) {
  if (equalsNoCase(aText, "true")) return 1;
  if (equalsNoCase(aText, "false")) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (!aText.empty() && (aText[0] == '+' || aText[0] == '-')) {
    negative = aText[0] == '-';
    i = 1;
  }
  if (i == aText.size()) throw TFrameError(Quoted(aText) + " is not a valid integer value");
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c < '0' || c > '9') throw TFrameError(Quoted(aText) + " is not a valid integer value");
    // After an overflow the sum stops growing but the digits are still checked, so "99999999999x"
    // is reported as invalid and not as out of range.
    if (!overflow) {
      magnitude = magnitude * 10 + (c - '0');
      // The limit is one above the largest int32 so that "-2147483648" passes; the same digits
      // without the minus are caught by the range check below.
      overflow = magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (overflow || value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    throw TFrameError(Quoted(aText) + " is out of the Integer range (-2147483648 to 2147483647)");
  }
  return static_cast<std::int32_t>(value);
}

TArgValue NullArgument(TArgKind aKind) {
  return aKind == TArgKind::Integer ? TArgValue{std::int32_t{0}} : TArgValue{std::string()};
}

TArgValue ArgumentFromSegment(TArgKind aKind, std::string_view aRaw) {
  // Compared before decoding and in lower case only, so a segment that merely decodes to null is
  // kept as text.
  if (aRaw == "null") return NullArgument(aKind);
  std::string text = Decoded(aRaw);
  if (aKind == TArgKind::String) return text;
  return IntegerFromText(text);
}

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A body that is one JSON string of printable ASCII with only one-letter escapes (a Base64
// document, as the phones send it) becomes its content in place, without the copies of a parse.
// False, and the text unchanged, for any other body: the JSON reader takes it.
bool UnquotePlainJsonString(std::string& aText) {
  // The whole body is checked before a byte is written, which is what keeps the text unchanged
  // when the answer is false.
  std::size_t begin = 0;
  while (begin < aText.size() && IsJsonBlank(aText[begin])) ++begin;
  if (begin == aText.size() || aText[begin] != '"') return false;
  std::size_t end = begin + 1;
  for (;; ++end) {
    if (end == aText.size()) return false;
    const unsigned char c = static_cast<unsigned char>(aText[end]);
    if (c == '"') break;
    if (c < 0x20 || c >= 0x7F) return false;
    if (c == '\\') {
      if (++end == aText.size()) return false;
      if (std::string_view("\"\\/bfnrt").find(aText[end]) == std::string_view::npos) return false;
    }
  }
  for (std::size_t i = end + 1; i < aText.size(); ++i) {
    if (!IsJsonBlank(aText[i])) return false;
  }
  // Writing in place works because an escape shrinks from two characters to one, so out never
  // overtakes i. The body "a\nb" leaves three characters: a, a line feed and b.
  std::size_t out = 0;
  for (std::size_t i = begin + 1; i < end; ++i) {
    char c = aText[i];
    if (c == '\\') {
      switch (aText[++i]) {
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        default:
          c = aText[i];  // " \\ /
      }
    }
    aText[out++] = c;
  }
  aText.resize(out);
  return true;
}

// A string's content is moved out of the value: a document is not copied again.
TArgValue ArgumentFromJson(TArgKind aKind, nlohmann::ordered_json& aValue) {
  if (aValue.is_null()) return NullArgument(aKind);
  if (aKind == TArgKind::String) {
    // A value that is not a string reaches a String parameter as its JSON text, so the number 5
    // becomes "5".
    return aValue.is_string() ? std::move(aValue.get_ref<std::string&>()) : aValue.dump();
  }
  if (aValue.is_boolean()) return std::int32_t{aValue.get<bool>() ? 1 : 0};
  if (aValue.is_string()) return IntegerFromText(aValue.get_ref<const std::string&>());
  if (aValue.is_number_integer() || aValue.is_number_unsigned() || aValue.is_number_float()) {
    const std::string text = aValue.dump();
    if (aValue.is_number_float()) {
      const double v = aValue.get<double>();
      // 5.0 is accepted as 5, while 5.5 is refused.
      if (std::trunc(v) != v) throw TFrameError(Quoted(text) + " is not a valid integer value");
      // Checked before the cast, because converting a double outside the int32 range is undefined
      // behaviour.
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        throw TFrameError(Quoted(text) +
                          " is out of the Integer range (-2147483648 to 2147483647)");
      }
      return static_cast<std::int32_t>(v);
    }
    // Whole numbers go through their text to reuse the range check: 3000000000 is refused there.
    return IntegerFromText(text);
  }
  throw TFrameError(Quoted(aValue.dump()) + " is not a valid integer value");
}

// The body as one JSON value; nesting is bounded (reading a value back as text recurses once per
// level).
nlohmann::ordered_json ParseBody(const std::string& aBody) {
  // The final false turns off the parser's own exceptions, so bad syntax comes back as a discarded
  // value. The depth error is thrown from the callback and stops the parse at once.
  auto body = nlohmann::ordered_json::parse(
      aBody,
      [](int aDepth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
        if (aDepth > kMaxBodyDepth) {
          throw TFrameError("Message content is nested deeper than " +
                            std::to_string(kMaxBodyDepth) + " levels.");
        }
        return true;
      },
      false);
  if (body.is_discarded()) throw TFrameError("Message content is not a valid JSON value.");
  return body;
}

}  // namespace

std::vector<TArgValue> ConvertArguments(const std::vector<TArgKind>& aKinds,
                                        std::string_view aClass, std::string_view aMethod,
                                        const std::vector<std::string_view>& aSegments,
                                        const platform::http::Request& aRequest,
                                        std::string* aBody) {
  if (aSegments.size() > aKinds.size()) {
    throw TFrameError("Server method " + std::string(aClass) + "." + std::string(aMethod) +
                      " consumed only " +
                      std::to_string(aKinds.size()) + " input parameters out of " +
                      std::to_string(aSegments.size()) +
                      ". Either call with more parameters or change method definition.");
  }
  std::vector<TArgValue> values;
  values.reserve(aKinds.size());
  for (std::string_view segment : aSegments) {
    // values.size() is the index of the parameter being filled, and the check above keeps it
    // inside aKinds.
    values.push_back(ArgumentFromSegment(aKinds[values.size()], segment));
  }
  const std::string& verb = aRequest.method;
  const bool hasBody = (verb == "POST" || verb == "PUT") && !aRequest.body.empty();
  bool bodyRead = false;
  // Only for a String parameter: an Integer one sent as "12" in quotes needs the conversion in
  // ArgumentFromJson.
  if (values.size() < aKinds.size() && hasBody && aKinds[values.size()] == TArgKind::String) {
    std::string copy;
    // With aBody the unquoting happens in the caller's buffer and its content is moved out;
    // without it a copy is used, since aRequest is const. aBody must hold the same text as
    // aRequest.body, because the parse below reads the latter.
    std::string& text = aBody ? *aBody : (copy = aRequest.body);
    bodyRead = UnquotePlainJsonString(text);
    if (bodyRead) values.emplace_back(std::in_place_type<std::string>, std::move(text));
  }
  if (values.size() < aKinds.size() && hasBody && !bodyRead) {
    nlohmann::ordered_json body = ParseBody(aRequest.body);
    // Has to follow the parse, as aBody may be the very string being parsed. The swap releases the
    // memory, which clear() need not do.
    if (aBody) std::string().swap(*aBody);  // its value is in `body` now
    // Only an object with this single member is a parameter list: {"_parameters":[1,2]} fills two
    // parameters, but with a second member beside it the whole object is one value.
    const auto parameters =
        body.is_object() && body.size() == 1 ? body.find("_parameters") : body.end();
    if (parameters != body.end() && parameters->is_array()) {
      for (auto& element : *parameters) {
        // List elements beyond the declared parameters are ignored, whereas surplus path segments
        // are refused.
        if (values.size() == aKinds.size()) break;
        values.push_back(ArgumentFromJson(aKinds[values.size()], element));
      }
    } else {
      values.push_back(ArgumentFromJson(aKinds[values.size()], body));
    }
  }
  while (values.size() < aKinds.size()) values.push_back(NullArgument(aKinds[values.size()]));
  return values;
}

}  // namespace frame
