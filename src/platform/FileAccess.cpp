#include "platform/FileAccess.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::files {

namespace {

std::string userName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

bool mayAccess(const std::string& path, int how, std::string* reason) {
  if (::access(path.c_str(), how) == 0) return true;
  if (reason != nullptr) *reason = std::strerror(errno);
  return false;
}

}  // namespace

Facts facts(const std::string& path) {
  Facts f;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    f.error = std::strerror(errno);
    return f;
  }
  f.exists = true;
  f.regular = S_ISREG(st.st_mode);
  f.othersHaveAccess = (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
  f.ownedBySuperuser = st.st_uid == 0;
  f.ownedByThisAccount = st.st_uid == ::geteuid();
  f.owner = userName(st.st_uid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  f.mode = mode;
  return f;
}

bool mayRead(const std::string& path, std::string* reason) { return mayAccess(path, R_OK, reason); }

bool mayWrite(const std::string& path, std::string* reason) {
  return mayAccess(path, W_OK, reason);
}

std::string accountName() { return userName(::geteuid()); }

bool runsAsSuperuser() { return ::geteuid() == 0; }

}  // namespace platform::files
