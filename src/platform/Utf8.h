#pragma once
// The one UTF-8 decoder and encoder of the code base, and the text operations built on them
// (device channel, notification queue, wire JSON, request paths, order documents, log file,
// search patterns). A "character" is one well-formed UTF-8 sequence (RFC 3629: no overlong
// forms, no surrogates, at most U+10FFFF); a byte that starts no well-formed sequence counts as
// one character of its own.
// All functions are pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One decoded sequence: its code point and its length in bytes.
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 0: no well-formed sequence starts there (codePoint is then 0)
};

// The well-formed sequence that starts at text[pos]; length 0 when none does (also when pos is
// at or past the end).
Decoded decode(std::string_view text, std::size_t pos);

// Length in bytes of the well-formed sequence that starts at text[pos], or 0 when none does.
std::size_t sequenceLength(std::string_view text, std::size_t pos);

// Length of the maximal subpart at text[pos] (pos before the end): the longest run of bytes there
// that is, or could still begin, a well-formed sequence; 1 for a byte that begins none. Where a
// well-formed sequence starts this is its length; elsewhere it is the maximal invalid
// subsequence that a replacement stands for.
std::size_t maximalSubpartLength(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t codePoint);

// Number of characters.
std::size_t length(std::string_view text);

// The first maxChars characters (never a part of one).
std::string truncate(std::string_view text, std::size_t maxChars);

// 7-bit ASCII: every character outside ASCII, and every malformed byte, becomes one "?".
std::string toAscii(std::string_view text);

// What one replacement stands for in sanitize().
enum class Replace {
  eachByte,            // every byte that starts no well-formed sequence
  eachMaximalSubpart,  // every maximal invalid subsequence (see maximalSubpartLength)
};

// Well-formed UTF-8: malformed bytes become replacement, each byte or each maximal invalid
// subsequence as per says; well-formed text is returned unchanged.
std::string sanitize(std::string_view text, std::string_view replacement = "?",
                     Replace per = Replace::eachByte);

}  // namespace platform::utf8
