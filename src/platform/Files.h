#pragma once
// Files by their UTF-8 paths, and text in the code page this platform's local files are written in.
//
// Paths are UTF-8 on every platform (Windows' wide file functions are used there). All functions
// are thread-safe; none throws.
#include <cstdio>
#include <string>

namespace platform::files {

bool isDirectory(const std::string& path);
bool exists(const std::string& path);
// std::fopen with a UTF-8 path; null with errno set when it fails.
std::FILE* open(const std::string& path, const char* mode);

// UTF-8 text in the local code page: the locale's character set here (platform/Regional.h), the
// system's ANSI code page on Windows. What the code page cannot represent becomes its substitute
// ("?"), one for each character, and one for each maximal invalid UTF-8 subsequence.
std::string toLocalCodePage(const std::string& utf8);
// The way back, for a reader of such a file: its bytes as UTF-8.
std::string fromLocalCodePage(const std::string& bytes);

}  // namespace platform::files
