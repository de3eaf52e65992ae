#pragma once
// The library's version text: four decimal numbers joined by "." (major, minor, release, build).
//
// On Windows it is read from the fixed file version of the version resource of "TrivoDesk.dll",
// the library file as the POS loaded it; "" when that file carries no version information (or is
// not loaded). Elsewhere the libraries carry no such resource, and the text is the version the
// build was made with. Read on every call; thread-safe.
#include <string>

namespace platform {
std::string libraryVersionText();
}  // namespace platform
