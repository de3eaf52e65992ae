#pragma once
// The user's known folders on this platform (the log file's root folder).
//
// logRootFolder(): the XDG download directory ($XDG_DOWNLOAD_DIR, else XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, default ~/.config, else ~/Downloads when it exists), else the
// XDG documents directory found the same way (~/Documents), else $XDG_DATA_HOME (default
// ~/.local/share). Without a trailing "/". On Windows the shell's known folders: Downloads, else
// Documents (CSIDL_PERSONAL), else the local application data folder (CSIDL_LOCAL_APPDATA).
// Read from the environment (the shell) on every call; thread-safe.
//
// The deployment settings file's places, in the order they are looked for: the user's settings
// folder, then the machine's. Here $XDG_CONFIG_HOME/trivodesk (default ~/.config/trivodesk;
// none without HOME) and /etc/trivodesk; on Windows TrivoDesk in the user's local application
// data folder and TrivoDesk in the common application data folder (ProgramData). Paths are UTF-8.

#include <string>
#include <vector>

namespace platform {

std::string downloadsFolder();  // "" when there is none
std::string documentsFolder();  // "" when there is none
std::string dataHomeFolder();
std::string logRootFolder();

// The separator of the paths these functions give ("/", "\\" on Windows).
extern const char kFolderSeparator;
std::string userSettingsFolder();    // "" when there is none
std::string systemSettingsFolder();  // "" when there is none
// The folders' trivodesk.conf, the user's first.
std::vector<std::string> settingsFileCandidates();

// When logRootFolder() is the data home and it is missing, creates it with its missing parents,
// each with mode 0700 (the XDG rules for a directory an application writes to). Does nothing
// otherwise: the download and documents folders are the user's. Failures are left to the writer
// that opens a file there.
void createDataHomeFolderForRoot();
// The same for a root found before (aRoot, what logRootFolder() gave), without looking it up again.
void createDataHomeFolderForRoot(const std::string& aRoot);

}  // namespace platform
