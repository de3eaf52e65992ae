/*
 * Converts text between UTF-8 and UTF-16 by calling the Windows converter twice: the first call
 * measures, the second fills a string of exactly that length. errorText() turns system messages
 * into UTF-8 through narrow().
 */
#include "platform/win32/WideText.h"

#include <windows.h>

namespace platform::win32 {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The explicit size keeps the terminating zero out of the count and lets embedded zeros through.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string narrow(const wchar_t* utf16) { return utf16 ? narrow(std::wstring(utf16)) : ""; }

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code without a system text still yields something readable: its number after "error ".
  std::string text = n ? narrow(std::wstring(buffer, n)) : "error " + std::to_string(code);
  // FormatMessageW allocated the buffer itself, so it is released with LocalFree.
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace platform::win32
