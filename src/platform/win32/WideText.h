#pragma once
// UTF-8 and the UTF-16 of the Windows API, for the Windows implementations of the platform layer
// and the Windows front end. Malformed UTF-8 becomes U+FFFD; thread-safe.
#include <string>

namespace platform::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* utf16);
std::string narrow(const std::wstring& utf16);

// The text of a Windows error code (GetLastError(), an HRESULT), in UTF-8, without the line break.
std::string errorText(unsigned long code);

}  // namespace platform::win32
