/*
 * Runs the deployment checks in sequence and turns what they find into named OK or FAIL results
 * whose text tells an administrator what to do. RunChecks() drives it: the settings are loaded
 * first, because the TLS options, the ports, the waiter password and the push checks draw on them.
 * The command line parameters must pass CheckParameters() before they become ConnectionParams.
 * CheckLogin() then opens a connection and leaves it, with the account's grantee name, in a TLogin
 * that CheckRights() goes on using, while CheckServer() gets only the parameters. Most checks
 * catch exceptions themselves and report them as a FAIL, so that the later checks still run.
 */
#include "HostChecks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "data/LogFile.classes.h"
#include "host/ServerCheck.h"
#include "platform/Database.h"
#include "platform/DeploymentSettings.h"
#include "platform/KnownFolders.h"

using platform::DeploymentSettings;
using platform::db::Connection;
using platform::db::ConnectionParams;
using platform::db::DbError;
using platform::db::Query;

namespace {

// What provisioning does on the POS database: the phones' grants (which the account can only
// hand on with the grant option) and the waiter_guid column.
constexpr const char* kDatabasePrivileges[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "ALTER"};

// The current account as the privilege tables name their grantee: 'user'@'host'.
constexpr const char* kGrantee =
    "CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', "
    "SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

// Ok() and Fail() fill THostCheckResult by position, so they depend on its field order: ok, name,
// text.
THostCheckResult Ok(std::string aName, std::string aText) {
  return {true, std::move(aName), std::move(aText)};
}
THostCheckResult Fail(std::string aName, std::string aText) {
  return {false, std::move(aName), std::move(aText)};
}

// The separator goes in only once the text has content, so an empty list gives an empty string and
// one item stands alone: {"SELECT", "ALTER"} becomes "SELECT, ALTER".
std::string Join(const std::vector<std::string>& aItems, const char* aSeparator = ", ") {
  std::string text;
  for (const std::string& item : aItems) {
    if (!text.empty()) text += aSeparator;
    text += item;
  }
  return text;
}

// Quotes an SQL identifier for the statements shown to the administrator. A backtick inside the
// name is doubled, or it would end the identifier early: a`b becomes `a``b`.
std::string Backticked(const std::string& aName) {
  std::string quoted = "`";
  for (char c : aName) {
    quoted += c;
    if (c == '`') quoted += '`';
  }
  return quoted + "`";
}

// Accepts decimal digits only and needs the whole text to be used up: "3306" gives 3306, while
// "3306x" stops before the end, "-1" does not parse as unsigned, and "0" and "70000" fall outside
// the range. An empty optional stands for each of these failures.
std::optional<unsigned> ParsePort(const std::string& aText) {
  unsigned value = 0;
  const char* end = aText.data() + aText.size();
  auto [ptr, ec] = std::from_chars(aText.data(), end, value);
  if (aText.empty() || ec != std::errc() || ptr != end || value < 1 || value > 65535) return {};
  return value;
}

// Names the effective user for the messages, and falls back to the numeric id when the user
// database has no entry for it.
std::string ProcessUser() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  return std::to_string(::geteuid());
}

// Where a port setting can be changed, for the hint.
std::string WhereToSet(const char* aVariable, const char* aKey,
                       const DeploymentSettings& aSettings) {
  // When no settings file was read, the hint names the system-wide one, so that the reader still
  // learns where to put the value.
  const std::string file =
      aSettings.sourceFile.empty() ? "/etc/trivodesk/trivodesk.conf" : aSettings.sourceFile;
  return std::string("set ") + aVariable + " or " + aKey + "= in " + file;
}

// Tests presence first, then the port's form, then the password, and reports the first group that
// fails. An OK here is what allows Params() to dereference ParsePort(). The texts name the user
// and the variable to set but leave the password's value out.
THostCheckResult CheckParameters(const THostCheckInput& aIn) {
  std::vector<std::string> missing;
  if (aIn.host.empty()) missing.push_back("--db-host");
  if (aIn.database.empty()) missing.push_back("--db-name");
  if (aIn.port.empty()) missing.push_back("--db-port");
  if (aIn.user.empty()) missing.push_back("--db-user");
  // All missing options are told in one result, so one run is enough to mend them: without host
  // and port the text begins "--db-host, --db-port missing: pass them".
  if (!missing.empty()) {
    return Fail("database parameters",
                Join(missing) + " missing: pass " + (missing.size() == 1 ? "it" : "them") +
                    " on the command line (the service's unit takes them from "
                    "/etc/trivodesk/trivodesk.env)");
  }
  if (!ParsePort(aIn.port)) {
    return Fail("database parameters",
                "--db-port \"" + aIn.port + "\" is not a port number from 1 to 65535");
  }
  // An empty password counts as a missing one, so an account that has no password does not pass.
  if (aIn.password.empty()) {
    return Fail("database parameters",
                "no password for " + aIn.user + ": set TRIVODESK_DB_PASSWORD in the environment");
  }
  return Ok("database parameters",
            "database " + aIn.database + " on " + aIn.host + ":" + aIn.port + " as " + aIn.user);
}

// Looks only at whether the two ids are given, not at whether the database knows them. RunChecks()
// asks for it in the full scope only, so a missing id does not keep the service from starting.
THostCheckResult CheckWorkplace(const THostCheckInput& aIn) {
  std::vector<std::string> missing;
  if (aIn.wpId.empty()) missing.push_back("--wp-id");
  if (aIn.empId.empty()) missing.push_back("--emp-id");
  if (!missing.empty()) {
    return Fail("pairing", Join(missing) + " missing: the pairing code names the workplace and " +
                               "the employee; pass " + (missing.size() == 1 ? "it" : "them"));
  }
  return Ok("pairing", "workplace " + aIn.wpId + ", employee " + aIn.empId);
}

// Maps the error number of a failed login to the option most likely at fault. The result is only
// the second half of the message: CheckLogin() puts the server's own text in front of it.
std::string LoginHint(const DbError& e, const THostCheckInput& aIn) {
  switch (e.serverErrno()) {
    case 1045:  // access denied
      return "check --db-user (" + aIn.user + ") and the password in TRIVODESK_DB_PASSWORD";
    case 1049:  // unknown database
      return "check --db-name: the server has no database " + aIn.database;
    case 1044:  // no access to the database
      return "grant the account its rights on " + Backticked(aIn.database) +
             " (the rights check lists them)";
    // These are numbers of the MySQL client library, not of the server: no connection could be
    // made, the host name is unknown, or the connection was lost. That is why the advice is about
    // address and port rather than the account.
    case 2002:
    case 2003:
    case 2005:
    case 2006:
    case 2013:
      return "check --db-host (" + aIn.host + ") and --db-port (" + aIn.port +
             ") and that the database server runs and accepts TCP connections there";
    default:
      return "see the server's message";
  }
}

// Carries the open connection from CheckLogin() to CheckRights(). The grantee is filled only after
// a successful login, so the struct is of use only when CheckLogin() returned OK.
struct TLogin {
  Connection connection;
  std::string grantee;  // 'user'@'host' as the server sees the account
};

// Call it only after CheckParameters() has passed: the port is dereferenced without a test. With
// null settings the TLS fields keep the defaults of ConnectionParams.
ConnectionParams Params(const THostCheckInput& aIn, const DeploymentSettings* aSettings) {
  ConnectionParams params;
  params.host = aIn.host;
  params.database = aIn.database;
  params.user = aIn.user;
  params.password = aIn.password;
  params.port = *ParsePort(aIn.port);
  if (aSettings != nullptr) {
    params.tls = aSettings->dbTls;
    params.tlsCa = aSettings->dbTlsCa;
  }
  return params;
}

// Opening the connection is not enough for an OK: the small query must succeed too, since it
// supplies the grantee that CheckRights() writes into its GRANT statements. On success the
// connection stays open in aLogin.
THostCheckResult CheckLogin(const ConnectionParams& aParams, const THostCheckInput& aIn,
                            TLogin& aLogin) {
  try {
    aLogin.connection.configure(aParams);
    aLogin.connection.open();
    Query query(aLogin.connection);
    query.setSql(std::string("SELECT ") + kGrantee + " AS grantee, VERSION() AS version");
    query.open();
    // The value arrives already quoted, such as 'pos'@'%', and can go into a GRANT as it is.
    // CURRENT_USER() gives the account entry the server matched, whose host part may differ from
    // the machine the client connects from.
    aLogin.grantee = query.field("grantee").asString();
    const std::string tls = aLogin.connection.tlsCipher();
    return Ok("database login",
              aLogin.grantee + " on " + aIn.host + ":" + aIn.port + ", server " +
                  query.field("version").asString() + ", database " + aIn.database +
                  (tls.empty() ? ", not encrypted" : ", encrypted (" + tls + ")"));
  } catch (const DbError& e) {
    // An authentication plugin the client cannot use and a refused TLS session have the server
    // check's advice (asked only then: it connects once more); everything else is told by the
    // server's error number.
    const unsigned code = e.serverErrno();
    // The numbers stand for TLS and authentication plugin errors of client and server. The text
    // search catches plugin errors under other numbers; leaving out the first letter makes it
    // match both "Plugin" and "plugin".
    const bool special = code == 2026 || code == 2059 || code == 2061 || code == 1251 ||
                         code == 1524 || std::string(e.what()).find("lugin") != std::string::npos;
    // For an ordinary error the loop runs over an empty list, which avoids the second connection
    // and goes straight on to LoginHint(). The same happens when the server check finds neither of
    // the two problems.
    for (const TServerFinding& finding :
         special ? CheckDatabaseServer(aParams) : std::vector<TServerFinding>{}) {
      if (finding.fProblem == TServerProblem::AuthPlugin ||
          finding.fProblem == TServerProblem::Tls) {
        return Fail("database login", FormatFinding(finding));
      }
    }
    return Fail("database login", std::string(e.what()) + ": " + LoginHint(e, aIn));
  } catch (const std::exception& e) {
    // Other exceptions carry no server error number to choose a hint by, so their text stands
    // alone.
    return Fail("database login", e.what());
  }
}

// The rights provisioning needs: CREATE USER (drop, create and revoke the phones' account),
// SUPER or CONNECTION ADMIN (set global max_connections; SYSTEM_VARIABLES_ADMIN on MySQL), and on
// the POS database what it grants the phones and ALTER, all with the grant option. Rights held
// through roles or on single tables are not seen here.
THostCheckResult CheckRights(const THostCheckInput& aIn, TLogin& aLogin) {
  // Collects the rights on two levels, for the whole server and for the POS database, compares
  // them with what is needed, and builds the GRANT statements for the gap. It needs the connection
  // opened by CheckLogin().
  try {
    std::set<std::string> global;
    std::set<std::string> onDatabase;
    bool grantOption = false;
    Query query(aLogin.connection);
    query.setSql(std::string("SELECT privilege_type, is_grantable FROM "
                             "information_schema.user_privileges WHERE grantee = ") +
                 kGrantee);
    query.open();
    for (; !query.eof(); query.next()) {
      global.insert(query.field(0).asString());
      // The privilege tables show the grant option as a column of the other rights and not as a
      // row of its own, so it is gathered in a flag beside the sets.
      grantOption = grantOption || query.field(1).asString() == "YES";
    }
    // A grant may name its database by a pattern, so the stored table_schema is the pattern and
    // the database name the text to match: a grant on pos% covers the database pos1. Turning the
    // operands round would lose such grants.
    query.setSql(std::string("SELECT privilege_type, is_grantable FROM "
                             "information_schema.schema_privileges WHERE grantee = ") +
                 kGrantee + " AND :db LIKE table_schema");
    query.bindText("db", aIn.database);
    query.open();
    for (; !query.eof(); query.next()) {
      onDatabase.insert(query.field(0).asString());
      grantOption = grantOption || query.field(1).asString() == "YES";
    }

    std::vector<std::string> missingGlobal;
    if (!global.count("CREATE USER")) missingGlobal.push_back("CREATE USER");
    // Any one of the three is enough, as each lets the account set a global variable on some
    // server kind or version.
    if (!global.count("SUPER") && !global.count("CONNECTION ADMIN") &&
        !global.count("SYSTEM_VARIABLES_ADMIN")) {
      missingGlobal.push_back("CONNECTION ADMIN");
    }
    std::vector<std::string> missingDatabase;
    for (const char* privilege : kDatabasePrivileges) {
      // A right held on either level counts: with SELECT on the whole server and INSERT on the
      // database, neither is reported as missing.
      if (!global.count(privilege) && !onDatabase.count(privilege)) {
        missingDatabase.push_back(privilege);
      }
    }
    if (missingGlobal.empty() && missingDatabase.empty() && grantOption) {
      return Ok("rights",
                "the account may re-create waiterUser, grant it the POS tables, add "
                "d_order.waiter_guid and set max_connections");
    }
    std::vector<std::string> statements;
    if (!missingGlobal.empty()) {
      statements.push_back("GRANT " + Join(missingGlobal) + " ON *.* TO " + aLogin.grantee + ";");
    }
    if (!missingDatabase.empty() || !grantOption) {
      // GRANT has to name at least one privilege. When only the grant option is lacking, SELECT,
      // which the account already holds at this point, serves to carry it. If only ALTER is
      // missing, the statement is GRANT ALTER ON the database WITH GRANT OPTION.
      const std::vector<std::string> privileges =
          missingDatabase.empty() ? std::vector<std::string>{"SELECT"} : missingDatabase;
      statements.push_back("GRANT " + Join(privileges) + " ON " + Backticked(aIn.database) +
                           ".* TO " + aLogin.grantee + " WITH GRANT OPTION;");
    }
    return Fail("rights",
                "the account cannot provision the phones' account waiterUser; as an "
                "administrator of the database server run: " +
                    Join(statements, " "));
  } catch (const std::exception& e) {
    // A failed query becomes a failed check with its own wording, so that it is not mistaken for
    // missing rights.
    return Fail("rights", std::string("cannot read the account's rights: ") + e.what());
  }
}

// The server check of the start-up sequence: the POS tables (missing, or in another letter case
// on a server that compares names by case) and whether the phones' account can log in.
std::vector<THostCheckResult> CheckServer(const ConnectionParams& aParams,
                                          const std::string& aWaiterPassword) {
  // Each finding becomes one FAIL, so the number of results varies. Without findings the list
  // holds the single OK for the tables; the waiter account's login has no OK line of its own.
  std::vector<THostCheckResult> results;
  bool tablesFailed = false;
  for (const TServerFinding& finding : CheckDatabaseServer(aParams, aWaiterPassword)) {
    // An unreachable server counts against the tables, because an OK line would claim tables
    // nobody has seen. The remaining kinds of finding are put down to the waiter account.
    const bool tables = finding.fProblem == TServerProblem::TableNameCase ||
                        finding.fProblem == TServerProblem::MissingTables ||
                        finding.fProblem == TServerProblem::Unreachable;
    tablesFailed = tablesFailed || tables;
    results.push_back(Fail(tables ? "tables" : "waiter account login", FormatFinding(finding)));
  }
  if (!tablesFailed) {
    // Inserted at the front so that the tables' line comes before any finding about the waiter
    // account.
    results.insert(results.begin(), Ok("tables", "the " + std::to_string(kPosTables.size()) +
                                                     " POS tables exist in " + aParams.database));
  }
  return results;
}

// The answer holds for the moment of the test only: the port is released again, and another
// program can take it before the service does.
THostCheckResult CheckPort(const char* aName, unsigned aPort, const char* aVariable,
                           const char* aKey, const DeploymentSettings& aSettings) {
  std::string reason;
  if (CanBindPort(aPort, reason)) return Ok(aName, std::to_string(aPort) + " is free");
  return Fail(aName, std::to_string(aPort) + " cannot be opened (" + reason +
                         "): stop the program that holds it, or move the service: " +
                         WhereToSet(aVariable, aKey, aSettings));
}

// Finds out with stat() and access() alone whether the log can be written, and tells three cases
// apart: a data home still to be created, a folder that is not writable, and an existing log file
// that is not writable.
THostCheckResult CheckLogFolder() {
  try {
    const std::string file = LogFilePath(kLogFileName, kLogFolder);
    const std::string folder = file.substr(0, file.rfind('/'));
    struct stat st {};
    // Only a missing data home is excused, since the log creates that folder itself. Any other
    // missing folder falls through to the access() test below and fails there.
    if (::stat(folder.c_str(), &st) != 0 && folder == platform::dataHomeFolder()) {
      // The data home is made at the first line when it is missing: its nearest existing
      // ancestor must let this account make it.
      std::string ancestor = folder;
      // Climbs one level at a time until something exists. For a missing /srv/a/b it tries /srv/a,
      // then /srv. The last slash of "/srv" is at position 0, and max() raises the length to 1 so
      // that "/" remains instead of an empty string, which ends the loop.
      while (ancestor.size() > 1 && ::stat(ancestor.c_str(), &st) != 0) {
        ancestor = ancestor.substr(0, std::max<std::size_t>(ancestor.rfind('/'), 1));
      }
      if (::access(ancestor.c_str(), W_OK) == 0) {
        return Ok("log folder",
                  "the log goes to " + file + " (" + folder + " is created with the first line)");
      }
      return Fail("log folder", folder + " is missing and " + ProcessUser() +
                                    " may not create it in " + ancestor +
                                    ": create it, or point XDG_DATA_HOME at a folder "
                                    "the account may write");
    }
    if (::access(folder.c_str(), W_OK) != 0) {
      // Saved at once, because the string building that follows may call functions that change
      // errno.
      const int error = errno;
      return Fail("log folder", folder + " is not writable by " + ProcessUser() + " (" +
                                    std::strerror(error) + "): create it (mkdir -p " + folder +
                                    ") or point XDG_DATA_HOME at a folder the account may write");
    }
    // A log file that does not exist yet is no fault, as the folder was just found writable. One
    // left by another account, for instance after a run as root, can still refuse this one.
    if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0) {
      return Fail("log folder", file + " is not writable by " + ProcessUser());
    }
    return Ok("log folder", "the log goes to " + file);
  } catch (const std::exception& e) {
    return Fail("log folder", e.what());
  }
}

// Tests only whether a password is set; whether the phones' account can log in with it is the
// server check's business.
THostCheckResult CheckWaiterPassword(const DeploymentSettings& aSettings) {
  if (!aSettings.waiterAccountPassword.empty()) {
    return Ok("waiter account", "WaiterAccountPassword is set (the phones' account is created)");
  }
  return Fail(
      "waiter account",
      "no WaiterAccountPassword, so the phones get no database account: " +
          WhereToSet("TRIVODESK_WAITER_ACCOUNT_PASSWORD", "WaiterAccountPassword", aSettings));
}

// The push settings: none at all (local notifications only), or one of the two ways complete.
// The service account way needs its key file (readable here, a regular file only its owner may
// read, as the sender demands) and the token import for iPhones; the send and token endpoints
// have defaults. The server key way needs the key and both endpoints.
THostCheckResult CheckPush(const DeploymentSettings& aSettings) {
  // The value is a reference into aSettings, so a TPart must not outlive the settings it was made
  // from.
  struct TPart {
    const char* key;
    const char* variable;
    const std::string& value;
  };
  const TPart serverKey{"PushServerKey", "TRIVODESK_PUSH_SERVER_KEY", aSettings.pushServerKey};
  const TPart send{"PushSendEndpoint", "TRIVODESK_PUSH_SEND_ENDPOINT", aSettings.pushSendEndpoint};
  const TPart import{"PushImportEndpoint", "TRIVODESK_PUSH_IMPORT_ENDPOINT",
                     aSettings.pushImportEndpoint};
  const TPart account{"PushServiceAccountFile", "TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE",
                      aSettings.pushServiceAccountFile};
  const TPart token{"PushTokenEndpoint", "TRIVODESK_PUSH_TOKEN_ENDPOINT",
                    aSettings.pushTokenEndpoint};
  // Returns the empty ones among the given settings, in the order passed, each with its file key
  // and its environment variable, so the caller chooses which settings its way demands.
  auto missing = [](std::initializer_list<const TPart*> aParts) {
    std::vector<std::string> names;
    for (const TPart* part : aParts) {
      if (part->value.empty())
        names.push_back(std::string(part->key) + " (" + part->variable + ")");
    }
    return names;
  };
  const auto where = [&](const std::vector<std::string>& aNames) {
    return "set " + Join(aNames) +
           (aSettings.sourceFile.empty() ? "" : " (in " + aSettings.sourceFile + ")") +
           ", or remove every push setting for local notifications only";
  };

  // The service account is looked at first and decides alone: a server key that is also set is
  // only mentioned as unused, and its own settings are not checked for completeness.
  if (!account.value.empty()) {
    const std::string& path = account.value;
    struct stat st {};
    // The order matters: stat() fills st, which the file type test here and the mode test below
    // both read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(path.c_str(), R_OK) != 0) {
      return Fail("push", "the service account key " + path + " is not a file " + ProcessUser() +
                              " may read: point PushServiceAccountFile at the key");
    }
    // Any permission bit for group or others is refused, not just reading: 0600 passes, while 0640
    // fails on the group's read bit.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      return Fail("push",
                  "the service account key " + path + " may be read by others: chmod 0600 " + path);
    }
    if (const auto names = missing({&import}); !names.empty()) {
      return Fail("push", "the service account way cannot import iPhones' tokens: " + where(names));
    }
    return Ok("push", std::string("push notifications through the service account") +
                          (serverKey.value.empty() ? "" : " (PushServerKey is not used)"));
  }
  if (serverKey.value.empty() && send.value.empty() && import.value.empty() &&
      token.value.empty()) {
    return Ok("push", "not configured: the phones get local notifications only");
  }
  // Reached only without a service account file. A token endpoint alone points to a service
  // account set up halfway, so the advice names the key file. With a server key present the token
  // endpoint is passed over.
  if (!token.value.empty() && serverKey.value.empty()) {
    return Fail("push",
                "PushTokenEndpoint belongs to the service account way: " +
                    where({"PushServiceAccountFile (TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE)"}));
  }
  // At least one of the three is set here, as the cases with none have returned above. With only
  // PushSendEndpoint set, the text asks for PushServerKey and PushImportEndpoint.
  if (const auto names = missing({&serverKey, &send, &import}); !names.empty()) {
    return Fail("push", "the push settings are incomplete: " + where(names));
  }
  return Ok("push", "push notifications through the server key");
}

}  // namespace

// Tries the port out with a real socket and closes it again. aReason is written only on failure.
// The port must lie between 1 and 65535: it is cut to 16 bits below, and 0 would let the system
// pick a free port.
bool CanBindPort(unsigned aPort, std::string& aReason) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    aReason = std::strerror(errno);
    return false;
  }
  // As the servers bind: all IPv4 addresses, the address reusable (a port in TIME_WAIT is free).
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(aPort));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // listen() belongs to the test: with SO_REUSEADDR set, a successful bind() alone does not prove
  // that the port can be served.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(fd, 1) == 0;
  // errno must be read before close(), which may overwrite it.
  if (!ok) aReason = std::strerror(errno);
  ::close(fd);
  return ok;
}

std::vector<THostCheckResult> RunChecks(const THostCheckInput& aIn, THostCheckScope aScope) {
  // The program refuses to start on any failed result of the StartUp scope, so a new check whose
  // failure should not prevent serving has to depend on this flag.
  const bool full = aScope == THostCheckScope::Full;
  std::vector<THostCheckResult> results;

  // Stays empty when loading fails, and the later steps test it for that. The failure itself is
  // already in the results by then.
  std::optional<DeploymentSettings> settings;
  try {
    settings = DeploymentSettings::load();
    results.push_back(Ok("settings", settings->sourceFile.empty()
                                         ? "no settings file; defaults and the environment"
                                         : "read " + settings->sourceFile));
  } catch (const std::exception& e) {
    results.push_back(Fail("settings", std::string(e.what()) +
                                           ": mend the file, or name another one in "
                                           "TRIVODESK_CONFIG"));
  }

  const THostCheckResult parameters = CheckParameters(aIn);
  results.push_back(parameters);
  if (full) results.push_back(CheckWorkplace(aIn));
  if (parameters.ok) {
    // Lives until the end of this block, so the connection CheckLogin() opens is still there for
    // CheckRights().
    TLogin login;
    // The login is tried even without readable settings, so one run can report faults of both the
    // file and the database account.
    const ConnectionParams params = Params(aIn, settings ? &*settings : nullptr);
    const THostCheckResult loggedIn = CheckLogin(params, aIn, login);
    results.push_back(loggedIn);
    if (full && loggedIn.ok) {
      results.push_back(CheckRights(aIn, login));
      for (THostCheckResult& result :
           CheckServer(params, settings ? settings->waiterAccountPassword : std::string())) {
        results.push_back(std::move(result));
      }
    }
  }

  if (settings) {
    results.push_back(
        CheckPort("http port", settings->httpPort, "TRIVODESK_HTTP_PORT", "HttpPort", *settings));
    // Compared explicitly because CheckPort() tests one port at a time and releases it: with both
    // set to 8080, each test would find the port free, and the clash would show only when the
    // second server starts.
    if (settings->socketPort == settings->httpPort) {
      results.push_back(
          Fail("socket port", std::to_string(settings->socketPort) + " is the HTTP port as well: " +
                                  WhereToSet("TRIVODESK_SOCKET_PORT", "SocketPort", *settings)));
    } else {
      results.push_back(CheckPort("socket port", settings->socketPort, "TRIVODESK_SOCKET_PORT",
                                  "SocketPort", *settings));
    }
    if (full) {
      results.push_back(CheckWaiterPassword(*settings));
      results.push_back(CheckPush(*settings));
    }
  }
  // Stands outside the settings block because it uses none of them, and so it is reported even
  // when the settings file cannot be read.
  if (full) results.push_back(CheckLogFolder());
  return results;
}

// "OK" is padded to the width of "FAIL", so that the names line up in a column when the results
// are printed one below the other.
std::string FormatCheckLine(const THostCheckResult& aResult) {
  return std::string(aResult.ok ? "OK   " : "FAIL ") + aResult.name + ": " + aResult.text;
}
