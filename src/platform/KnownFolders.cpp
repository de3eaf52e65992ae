/*
 * Finds the user's folders from environment variables, the user-dirs file and stat(), keeping no
 * state between calls. An unset variable and an empty one count the same, and "" means not found,
 * so each lookup falls through to its next source on empty().
 */
#include "platform/KnownFolders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string home() { return env("HOME"); }

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stops at one character, so "/" survives while "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// One entry of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::string userDirsEntry(const std::string& key) {
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty()) config = home() + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // The "=" keeps a longer name that starts with key from matching; the first match wins.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // With HOME=/home/a, "$HOME/Downloads" becomes "/home/a" + "/Downloads".
    if (value.rfind("$HOME", 0) == 0) value = home() + value.substr(5);
    return withoutTrailingSlash(value);
  }
  return {};
}

std::string xdgUserDir(const char* key, const char* fallbackName) {
  std::string dir = env(key);
  if (dir.empty()) dir = userDirsEntry(key);
  if (dir.empty()) {
    // Only this guess must exist; a configured folder is returned unchecked.
    std::string fallback = home() + "/" + fallbackName;
    if (isDirectory(fallback)) dir = fallback;
  }
  return withoutTrailingSlash(dir);
}

}  // namespace

const char kFolderSeparator = '/';

std::string downloadsFolder() { return xdgUserDir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::string documentsFolder() { return xdgUserDir("XDG_DOCUMENTS_DIR", "Documents"); }

std::string dataHomeFolder() {
  std::string dir = env("XDG_DATA_HOME");
  if (dir.empty()) dir = home() + "/.local/share";
  return withoutTrailingSlash(dir);
}

std::string userSettingsFolder() {
  std::string config = env("XDG_CONFIG_HOME");
  // Without HOME the default would be "/.config" at the root, so config stays empty.
  if (config.empty() && !home().empty()) config = home() + "/.config";
  return config.empty() ? std::string() : withoutTrailingSlash(config) + "/trivodesk";
}

std::string systemSettingsFolder() { return "/etc/trivodesk"; }

void createDataHomeFolderForRoot(const std::string& dir) {
  if (dir != dataHomeFolder() || isDirectory(dir)) return;
  // Parents come first, as mkdir makes one level: "/a/b" tries "/a", then at npos the whole path.
  // Starting at 1 skips the leading slash.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (!part.empty() && !isDirectory(part)) ::mkdir(part.c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

}  // namespace platform
