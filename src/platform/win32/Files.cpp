/*
 * File queries, opening, reading and code page conversion on Windows for callers that hold UTF-8
 * text. Paths are widened to UTF-16 before they reach the system, so names outside the ANSI code
 * page work. Both conversions go through UTF-16 and call the system twice, first to measure and
 * then to fill.
 */
#include "platform/Files.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/Crypto.h"
#include "platform/win32/WideText.h"

namespace platform::files {
namespace {

DWORD attributes(const std::string& path) {
  return ::GetFileAttributesW(win32::widen(path).c_str());
}

}  // namespace

bool isDirectory(const std::string& path) {
  const DWORD a = attributes(path);
  // The failure value has all bits set, the directory bit too, so without the first test a missing
  // path would count as a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

std::FILE* open(const std::string& path, const char* mode) {
  return ::_wfopen(win32::widen(path).c_str(), win32::widen(mode).c_str());
}

std::string toLocalCodePage(const std::string& utf8) {
  // Malformed UTF-8 becomes U+FFFD here, one for each maximal invalid subsequence, and U+FFFD
  // then becomes the code page's substitute like any other character it lacks.
  const std::wstring wide = win32::widen(utf8);
  // The system call rejects a length of 0, so empty text returns early.
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // The flag stops the system from choosing a similar-looking letter for a character the code page
  // lacks.
  const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), length,
                        nullptr, nullptr);
  return out;
}

std::string readPrivateFile(const std::string& path, const std::string& what) {
  if (isDirectory(path)) throw FileError(what + " is not a regular file");
  std::FILE* file = open(path, "rb");
  if (!file) throw FileError("cannot open " + what + ": " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // The buffer still holds file content, so it is cleared before either exit below.
  crypto::wipe(buffer, sizeof buffer);
  if (failed) throw FileError("cannot read " + what + ": " + std::strerror(EIO));
  return text;
}

std::string fromLocalCodePage(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  // The count is in UTF-16 units: in code page 1252 the byte 0x80 gives one unit, U+20AC, which is
  // three bytes in UTF-8.
  const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
  return win32::narrow(wide);
}

}  // namespace platform::files
