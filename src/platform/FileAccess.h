#pragma once
// What the deployment checks need to know about a file or folder and the account that runs the
// process: whether it exists, who may read it, whether this account may read or write it. The
// answers are the operating system's own (on POSIX: stat and access with the real user's rights).
//
// Thread-safety: the functions keep no state; any thread.

#include <string>

namespace platform::files {

struct Facts {
  bool exists = false;
  bool regular = false;           // a regular file (not a folder, a device, ...)
  bool othersHaveAccess = false;  // accounts besides the owner may read, write or run it
  bool ownedBySuperuser = false;  // the owner is the administrator (root)
  bool ownedByThisAccount = false;
  std::string owner;  // the owner's account name (its number when it has none)
  std::string mode;   // the permissions as an admin writes them ("0640")
  std::string error;  // why it does not exist or cannot be looked at
};

Facts facts(const std::string& path);

// Whether this process's account may read, or write, the path; when not, reason gets the system's
// text.
bool mayRead(const std::string& path, std::string* reason = nullptr);
bool mayWrite(const std::string& path, std::string* reason = nullptr);

// The name of the account the process runs as (its number when it has none), and whether that is
// the administrator (root).
std::string accountName();
bool runsAsSuperuser();

}  // namespace platform::files
