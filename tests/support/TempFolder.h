#pragma once
// A folder of a test's own below the temp folder (TMPDIR), named prefix.XXXXXX, removed with
// everything in it when the object ends. Only the process that made it removes it, so a forked
// child that exits does not take its parent's folder; a folder for a whole test program is a
// function-local static, removed at exit.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) : owner_(::getpid()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  pid_t owner_;
  std::filesystem::path path_;
};

}  // namespace testsupport
