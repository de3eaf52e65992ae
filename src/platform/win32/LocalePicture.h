#pragma once
// A Windows date or time picture ("dd.MM.yyyy", "H:mm:ss", "h:mm:ss tt") in the strftime form of
// platform/Regional.h: a single letter is the number without a leading zero ("%-d"), a doubled one
// with it, "MMM"/"ddd" the names, "tt" the day period; quoted text and other characters are kept.
#include <string>

namespace platform::win32 {
std::string strftimePicture(const std::wstring& picture);
}  // namespace platform::win32
