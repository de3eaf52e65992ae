#include "platform/FileAccess.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <lmcons.h>

#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/WideText.h"

namespace platform::files {
namespace {

bool mayAccess(const std::string& path, int how, std::string* reason) {
  if (::_waccess(win32::widen(path).c_str(), how) == 0) return true;
  if (reason) *reason = std::strerror(errno);
  return false;
}

}  // namespace

// Windows keeps who may read a file in its access list, which these facts do not read: a file is
// taken as the account's own.
Facts facts(const std::string& path) {
  Facts f;
  const DWORD attributes = ::GetFileAttributesW(win32::widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    f.error = win32::errorText(::GetLastError());
    return f;
  }
  f.exists = true;
  f.regular = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  f.ownedByThisAccount = true;
  f.owner = accountName();
  f.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? "0400" : "0600";
  return f;
}

bool mayRead(const std::string& path, std::string* reason) { return mayAccess(path, 4, reason); }

bool mayWrite(const std::string& path, std::string* reason) { return mayAccess(path, 2, reason); }

std::string accountName() {
  wchar_t name[UNLEN + 1] = {};
  DWORD size = UNLEN + 1;
  return ::GetUserNameW(name, &size) ? win32::narrow(name) : std::string();
}

bool runsAsSuperuser() { return false; }

}  // namespace platform::files
