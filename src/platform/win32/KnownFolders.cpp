/*
 * Looks up the user's and the machine's standard folders through the Windows shell and returns
 * them as UTF-8 without a trailing slash. A failed lookup gives an empty string, which the
 * settings functions pass on.
 */
#include "platform/KnownFolders.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/WideText.h"

namespace platform {
namespace {

// The limit of 3 keeps a drive root whole: "C:\" stays, while "C:\Data\" becomes "C:\Data".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  // The shell allocates the path and the caller frees it, even after a failure; freeing null does
  // nothing.
  wchar_t* path = nullptr;
  std::string result;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = win32::narrow(path);
  ::CoTaskMemFree(path);
  return withoutTrailingSlash(result);
}

std::string shellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return withoutTrailingSlash(win32::narrow(path));
}

}  // namespace

const char kFolderSeparator = '\\';

std::string downloadsFolder() { return knownFolder(FOLDERID_Downloads); }

std::string documentsFolder() { return shellFolder(CSIDL_PERSONAL); }

std::string dataHomeFolder() { return shellFolder(CSIDL_LOCAL_APPDATA); }

// The user's folders exist as the shell made them; the library creates none.
void createDataHomeFolderForRoot(const std::string&) {}

std::string userSettingsFolder() {
  const std::string folder = dataHomeFolder();
  // Appending to an empty folder would give a path at the root of the current drive.
  return folder.empty() ? std::string() : folder + "\\TrivoDesk";
}

std::string systemSettingsFolder() {
  const std::string folder = shellFolder(CSIDL_COMMON_APPDATA);
  return folder.empty() ? std::string() : folder + "\\TrivoDesk";
}

}  // namespace platform
