#pragma once
// The checks of a deployment that the host program runs before it loads the plug-in and, all of
// them, with --check: the environment file, the settings, the host parameters, the database
// account and its rights, the POS tables, the two ports, the log folder, the phones' account
// password and the push settings.
//
// RunChecks() returns one result per check, in a fixed order; a check that needs an earlier one
// (the rights need a database login, the ports need the settings) is left out when that one
// failed. Each result says what was found and, when it failed, what to do about it; a warning is
// a result that passed with something the service may still trip over. No result holds a secret:
// the database password, the waiter account's password, the push key and the environment file's
// values are never read into a text (the server's own error texts do not carry the password
// either).
//
// The scope StartUp is what makes serving impossible (unreadable settings, missing database
// parameters, a database the account cannot log in to, a port that cannot be bound); Full adds
// the rest (--check).
//
// Nothing here changes anything: the database checks only read (the rights are proved by forms of
// their statements that change nothing, ServiceRights.h), a port is bound for a moment and
// released, the log folder is looked at but no file is created. Not thread-safe; the program calls
// it on its main thread before the plug-in is loaded.

#include <string>
#include <vector>

struct THostCheckInput {
  std::string host;  // --db-host
  std::string database;
  std::string port;
  std::string user;
  std::string password;  // secret
  std::string wpId;
  std::string empId;
  std::string envFile;  // --env-file, "" when none was read
};

struct THostCheckResult {
  bool ok = false;
  std::string name;      // "database login"
  std::string text;      // what was found; for a failure or a warning also what to do
  bool warning = false;  // passed, with a caveat
};

enum class THostCheckScope { StartUp, Full };

std::vector<THostCheckResult> RunChecks(const THostCheckInput& aInput, THostCheckScope aScope);

// "OK   name: text", "WARN name: text" or "FAIL name: text".
std::string FormatCheckLine(const THostCheckResult& aResult);
