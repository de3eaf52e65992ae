#pragma once
// The frame's reading of a request path: splitting at a separator before any decoding, and the
// decoding of one path segment.
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace frame {

// The parts between the separators; an empty part is an empty view.
std::vector<std::string_view> Split(std::string_view aText, char aSeparator);
// The segment as its text: decoded (DecodeSegment) when it holds a "%", else as it stands.
std::string Decoded(std::string_view aRaw);

}  // namespace frame

// One path segment that contains "%": %XX is one byte, %uXXXX one UTF-16 code unit, and the
// bytes are read as UTF-8 (invalid sequences and unpaired surrogates become U+FFFD); "+" stays
// "+"; a "%" that starts no valid escape is dropped.
std::string DecodeSegment(std::string_view aSegment);
