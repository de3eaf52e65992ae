#pragma once
// The library's log file as a test reads it: the file the library writes (its folder chosen as
// the library chooses it: the XDG download folder a test set on Linux, the user's Downloads on
// Windows), and its text turned back from the local code page into UTF-8.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/LogFile.classes.h"
#include "platform/Files.h"

namespace testsupport {

inline std::filesystem::path utf8Path(const std::string& aPath) {
  return std::filesystem::path(std::u8string(aPath.begin(), aPath.end()));
}

inline std::filesystem::path logFilePath() {
  return utf8Path(LogFilePath(kLogFileName, kLogFolder));
}

// "" when there is no log file.
inline std::string readLogText() {
  std::ifstream in(logFilePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return platform::files::fromLocalCodePage(text.str());
}

}  // namespace testsupport
