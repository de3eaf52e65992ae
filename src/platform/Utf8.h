#pragma once
// Small UTF-8 text operations shared by the device channel and the notification queue. A
// "character" is one well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, at
// most U+10FFFF); a byte that starts no well-formed sequence counts as one character of its own.
// All functions are pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// Length in bytes of the well-formed sequence that starts at text[pos], or 0 when none does.
std::size_t sequenceLength(std::string_view text, std::size_t pos);

// Number of characters.
std::size_t length(std::string_view text);

// The first maxChars characters (never a part of one).
std::string truncate(std::string_view text, std::size_t maxChars);

// 7-bit ASCII: every character outside ASCII, and every malformed byte, becomes one "?".
std::string toAscii(std::string_view text);

// Well-formed UTF-8: every malformed byte becomes "?"; well-formed text is returned unchanged.
std::string sanitize(std::string_view text);

}  // namespace platform::utf8
