#pragma once
// The JSON text that goes on the wire to the phones.
//
// Objects keep their key order (the phone relies on it). Inside strings (keys included) '"' and
// '\' are escaped and every character below code 32 or above code 127 is written as \uXXXX (a
// character outside the Basic Multilingual Plane as its UTF-16 surrogate pair), so the text is
// plain ASCII. Strings are read as UTF-8; a byte sequence that is not UTF-8 becomes U+FFFD.
// Numbers: integers in decimal, fractional numbers in the shortest form that reads back exactly.
//
// Thread-safety: pure functions.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// A method's JSON answer as an object tree.
using TJSONObject = nlohmann::ordered_json;

// A JSON object already written as wire text: the list answers are written from their rows as
// they are read, without building an object tree first. The frame puts the text into its envelope
// as it stands.
struct TWireObject {
  std::string text;
};

// The whole value as wire text.
std::string ToWireJson(const nlohmann::ordered_json& aValue);
// Appends one value.
void AppendWireJson(std::string& aOut, const nlohmann::ordered_json& aValue);
// Appends a JSON string literal (with its quotes) for UTF-8 text.
void AppendWireString(std::string& aOut, std::string_view aUtf8);

// The most bytes the literal of a text of aSize bytes can take: no byte takes more than six.
constexpr std::size_t WireStringBound(std::size_t aSize) { return 6 * aSize + 2; }
// Writes the literal as AppendWireString does at aOut, which has room for WireStringBound of the
// text's size; returns the end of what it wrote. For writers that size a whole entry at once.
char* WriteWireString(char* aOut, std::string_view aUtf8);
