/*
 * Upper-cases text one code point at a time into a new string.
 */
#include "api/SearchText.h"

#include "platform/TextCase.h"
#include "platform/Utf8.h"

std::string UpperCaseText(const std::string& aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t pos = 0;
  while (pos < aText.size()) {
    const platform::utf8::Decoded decoded = platform::utf8::decode(aText, pos);
    if (decoded.length == 0) {
      out += aText[pos++];  // not UTF-8: kept as it is
      continue;
    }
    platform::utf8::append(out, platform::upperCaseLetter(decoded.codePoint));
    // Steps by the bytes read, which may differ from the bytes written.
    pos += decoded.length;
  }
  return out;
}
