// The parts of the known folders that are the same on every platform: the order in which the log's
// root folder is looked for, and the settings file's places. The folders themselves are each
// platform's (KnownFolders.cpp, win32/KnownFolders.cpp).
#include "platform/KnownFolders.h"

namespace platform {

std::string logRootFolder() {
  std::string dir = downloadsFolder();
  if (dir.empty()) dir = documentsFolder();
  if (dir.empty()) dir = dataHomeFolder();
  return dir;
}

void createDataHomeFolderForRoot() { createDataHomeFolderForRoot(logRootFolder()); }

std::vector<std::string> settingsFileCandidates() {
  std::vector<std::string> candidates;
  for (const std::string& folder : {userSettingsFolder(), systemSettingsFolder()}) {
    if (!folder.empty()) candidates.push_back(folder + kFolderSeparator + "trivodesk.conf");
  }
  return candidates;
}

}  // namespace platform
