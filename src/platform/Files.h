#pragma once
// Files by their UTF-8 paths, and text in the code page this platform's local files are written in.
//
// Paths are UTF-8 on every platform (Windows' wide file functions are used there). All functions
// are thread-safe; none throws but readPrivateFile.
#include <cstdio>
#include <stdexcept>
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

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The contents of a file that holds a secret, `what` naming it in the errors ("cannot open WHAT:
// reason"). Here it must be a regular file that neither its group nor others may access (mode
// 0600 or stricter), checked on the descriptor that is read; Windows keeps such rights in the
// file's access list, which the user's profile folders set, and only reads the file. The read
// buffer is wiped.
std::string readPrivateFile(const std::string& path, const std::string& what);

}  // namespace platform::files
