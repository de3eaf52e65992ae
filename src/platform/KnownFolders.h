#pragma once
// The user's known folders on this platform (the log file's root folder).
//
// logRootFolder(): the XDG download directory ($XDG_DOWNLOAD_DIR, else XDG_DOWNLOAD_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, default ~/.config, else ~/Downloads when it exists), else the
// XDG documents directory found the same way (~/Documents), else $XDG_DATA_HOME (default
// ~/.local/share). Without a trailing "/". Read from the environment on every call; thread-safe.

#include <string>

namespace platform {

std::string downloadsFolder();  // "" when there is none
std::string documentsFolder();  // "" when there is none
std::string dataHomeFolder();
std::string logRootFolder();

// When logRootFolder() is the data home and it is missing, creates it with its missing parents,
// each with mode 0700 (the XDG rules for a directory an application writes to). Does nothing
// otherwise: the download and documents folders are the user's. Failures are left to the writer
// that opens a file there.
void createDataHomeFolderForRoot();
// The same for a root found before (aRoot, what logRootFolder() gave), without looking it up again.
void createDataHomeFolderForRoot(const std::string& aRoot);

}  // namespace platform
