/*
 * Finds out whether the machine, the settings and the database are ready for the service, and
 * turns what it finds into named results whose failure texts mostly say how to mend the cause.
 * RunChecks drives the helpers in a fixed order and collects their results; FormatCheckLine turns
 * one result into a printable line. A failure becomes an entry and does not end the run, but
 * checks that depend on it are left out: without usable database parameters nothing connects,
 * without a login the rights and tables are not looked at, without settings the ports are not
 * tried. The connection that CheckLogin opens is the one CheckRights asks through, so that order
 * matters. Outside the full scope only the settings, the database parameters, the login and the
 * two ports are looked at.
 */
#include "host/DeploymentChecks.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>

#include "data/LogFile.classes.h"
#include "host/ServerCheck.h"
#include "host/ServiceRights.h"
#include "host/WaiterAccount.h"
#include "platform/Database.h"
#include "platform/DeploymentSettings.h"
#include "platform/FileAccess.h"
#include "platform/KnownFolders.h"
#include "platform/Network.h"

using platform::DeploymentSettings;
using platform::db::Connection;
using platform::db::ConnectionParams;
using platform::db::DbError;
using platform::db::Query;
namespace files = platform::files;

namespace {

THostCheckResult Ok(std::string aName, std::string aText) {
  return {true, std::move(aName), std::move(aText)};
}
THostCheckResult Fail(std::string aName, std::string aText) {
  return {false, std::move(aName), std::move(aText)};
}
// A warning keeps ok true, so code that looks only at ok counts it as passed; the fourth member is
// what makes FormatCheckLine print WARN.
THostCheckResult Warn(std::string aName, std::string aText) {
  return {true, std::move(aName), std::move(aText), true};
}

// The separator goes in only once the text holds something, so {"a", "b"} gives "a, b", one item
// stands alone and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& aItems, const char* aSeparator = ", ") {
  std::string text;
  for (const std::string& item : aItems) {
    if (!text.empty()) text += aSeparator;
    text += item;
  }
  return text;
}

// Empty unless the whole text is a port number. from_chars takes no blanks or plus sign and stops
// at the first character that is no digit, so "3306x" fails because ptr is not at the end, "70000"
// fails the range, and a number too big for unsigned fails through ec.
std::optional<std::uint16_t> ParsePort(const std::string& aText) {
  unsigned value = 0;
  const char* end = aText.data() + aText.size();
  auto [ptr, ec] = std::from_chars(aText.data(), end, value);
  if (aText.empty() || ec != std::errc() || ptr != end || value < 1 || value > 65535) return {};
  return static_cast<std::uint16_t>(value);
}

// Where a port setting can be changed, for the hint.
std::string WhereToSet(const char* aVariable, const char* aKey,
                       const DeploymentSettings& aSettings) {
  // Without a settings file, the machine's (the last place looked at: /etc/trivodesk here).
  const std::vector<std::string> places = platform::settingsFileCandidates();
  // The file that was really loaded wins, since a change anywhere else might not be read. The test
  // for an empty list must stand before back(), which is undefined on an empty vector.
  const std::string file = !aSettings.sourceFile.empty() ? aSettings.sourceFile
                           : places.empty()              ? "/etc/trivodesk/trivodesk.conf"
                                                         : places.back();
  return std::string("set ") + aVariable + " or " + aKey + "= in " + file;
}

// The environment file the unit gives systemd: it holds the secrets, so only its owner, the
// administrator or the account running this, may read it.
THostCheckResult CheckEnvFile(const std::string& aPath) {
  const files::Facts facts = files::facts(aPath);
  if (!facts.exists) return Fail("env file", aPath + ": " + facts.error);
  if (facts.othersHaveAccess) {
    return Fail("env file", aPath + " may be read by others (mode " + facts.mode +
                                "), and it holds the passwords: chmod 0600 " + aPath);
  }
  // Mode 0600 is not enough by itself: it still lets the owner read, so an owner other than root
  // or this account fails even when the mode shuts out everybody else.
  if (!facts.ownedBySuperuser && !facts.ownedByThisAccount) {
    return Fail("env file", aPath + " belongs to " + facts.owner +
                                ", who may read its passwords: chown root:root " + aPath);
  }
  return Ok("env file", "read " + aPath + " (mode " + facts.mode + ", owner " + facts.owner +
                            ") as systemd reads the unit's EnvironmentFile=");
}

// The server as --db-host and --db-port name it; a list of nodes names their ports itself (a node
// without one takes --db-port).
std::string Where(const THostCheckInput& aIn) {
  // A comma marks a list: "a,b" with port 3306 reads "a,b (port 3306 by default)", while a single
  // "db1" reads "db1:3306".
  if (aIn.host.find(',') != std::string::npos) return aIn.host + " (port " + aIn.port + " by default)";
  return aIn.host + ":" + aIn.port;
}

// Success here is the precondition of Params, which takes the parsed port without testing it
// again. The missing options are gathered first and named together, so one run tells the
// administrator about the four of them; the port's form and the password are looked at only when
// none is missing.
THostCheckResult CheckParameters(const THostCheckInput& aIn) {
  std::vector<std::string> missing;
  if (aIn.host.empty()) missing.push_back("--db-host");
  if (aIn.database.empty()) missing.push_back("--db-name");
  if (aIn.port.empty()) missing.push_back("--db-port");
  if (aIn.user.empty()) missing.push_back("--db-user");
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
  // The password has a test of its own because it comes from the environment and not from an
  // option, so the advice differs.
  if (aIn.password.empty()) {
    return Fail("database parameters",
                "no password for " + aIn.user + ": set TRIVODESK_DB_PASSWORD in the environment");
  }
  return Ok("database parameters",
            "database " + aIn.database + " on " + Where(aIn) + " as " + aIn.user);
}

// Tests only that both ids are given; neither is looked up in the database, so a mistyped id still
// passes here.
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

// Picks advice by the error number and not by the message, whose wording can differ between
// servers and languages. The result is appended to the server's own message in CheckLogin, so the
// default case can simply point to it.
std::string LoginHint(const DbError& e, const THostCheckInput& aIn) {
  switch (e.serverErrno()) {
    case 1045:  // access denied
      return "check --db-user (" + aIn.user + ") and the password in TRIVODESK_DB_PASSWORD";
    case 1049:  // unknown database
      return "check --db-name: the server has no database " + aIn.database;
    case 1044:  // no access to the database
      return "grant the account its rights on " + TWaiterAccount::QuoteIdentifier(aIn.database) +
             " (the rights check lists them)";
    // These numbers share one hint because the remedy is the same: the host, the port, and a
    // server that listens there.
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

// Call it only after CheckParameters has passed: dereferencing ParsePort's result is undefined
// when the port text is bad. aSettings may be null, when the settings could not be loaded; TLS,
// its CA and the timeout then keep the defaults of ConnectionParams, so the login can still be
// tried.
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
    params.ioTimeout = static_cast<unsigned>(aSettings->dbIoTimeout);
  }
  return params;
}

// Opens the caller's connection and not a local one, so that after an Ok result CheckRights can go
// on in the same session. DbError is caught ahead of std::exception because only it carries the
// error number that the advice is chosen by.
THostCheckResult CheckLogin(const ConnectionParams& aParams, const THostCheckInput& aIn,
                            Connection& aLogin) {
  try {
    aLogin.configure(aParams);
    aLogin.open();
    Query query(aLogin);
    // CURRENT_USER() gives the account the server matched, user and host part, which can differ
    // from the name passed in --db-user; that account is the one whose rights count.
    query.setSql("SELECT CURRENT_USER() AS who, VERSION() AS version");
    query.open();
    const std::string tls = aLogin.tlsCipher();
    return Ok("database login",
              query.field("who").asString() + " on " + Where(aIn) + ", server " +
                  query.field("version").asString() + ", database " + aIn.database +
                  (tls.empty() ? ", not encrypted" : ", encrypted (" + tls + ")"));
  } catch (const DbError& e) {
    // An authentication plugin the client cannot use and a refused TLS session have the server
    // check's advice (asked only then: it connects once more); everything else is told by the
    // server's error number.
    const unsigned code = e.serverErrno();
    // The search for "lugin" finds both "Plugin" and "plugin" in the message, for errors that
    // speak of a plugin under a number not listed here.
    const bool special = code == 2026 || code == 2059 || code == 2061 || code == 1251 ||
                         code == 1524 || std::string(e.what()).find("lugin") != std::string::npos;
    // The conditional yields an empty list for ordinary errors, so the loop body is skipped and no
    // second connection is made. Findings of other kinds are passed over as well; if none fits,
    // control reaches the general answer built by LoginHint below.
    for (const TServerFinding& finding :
         special ? CheckDatabaseServer(aParams) : std::vector<TServerFinding>{}) {
      if (finding.fProblem == TServerProblem::AuthPlugin ||
          finding.fProblem == TServerProblem::Tls) {
        return Fail("database login", FormatFinding(finding));
      }
    }
    return Fail("database login", std::string(e.what()) + ": " + LoginHint(e, aIn));
  } catch (const std::exception& e) {
    return Fail("database login", e.what());
  }
}

// With a list of cluster nodes in --db-host: each node on its own, whether it answers and, on a
// Galera node, whether it is a synced member of a primary component (the login above took the
// first node that answered).
std::vector<THostCheckResult> CheckNodes(const ConnectionParams& aParams) {
  std::vector<THostCheckResult> results;
  std::vector<platform::db::DbNode> nodes;
  try {
    nodes = platform::db::parseHostList(aParams.host, aParams.port);
  } catch (const std::exception& e) {
    results.push_back(Fail("database nodes", e.what()));
    return results;
  }
  // A single host adds no entry: the login check has already told whether it answers. A host list
  // that cannot be parsed gives one failure above instead.
  if (nodes.size() < 2) return results;
  for (const platform::db::DbNode& node : nodes) {
    const std::string name = "database node " + node.name();
    // The copy keeps the user, password, TLS settings and timeout and replaces only host and port,
    // so the connection can reach just this node and not fall over to another one in the list.
    ConnectionParams one = aParams;
    one.host = node.host;
    one.port = node.port;
    // The try block is inside the loop so that a node that is down adds its own failure and the
    // remaining nodes are still asked.
    try {
      Connection connection(one);
      Query query(connection);
      // The status values are scalar subqueries: one that finds no such variable gives NULL and
      // does not remove the row, so the version still arrives from a server without wsrep status.
      query.setSql(
          "SELECT VERSION() AS version, (SELECT variable_value FROM "
          "information_schema.global_status WHERE variable_name = 'wsrep_local_state_comment') "
          "AS state, (SELECT variable_value FROM information_schema.global_status WHERE "
          "variable_name = 'wsrep_cluster_size') AS size, (SELECT variable_value FROM "
          "information_schema.global_status WHERE variable_name = 'wsrep_cluster_status') AS "
          "status");
      query.open();
      const std::string version = query.field("version").asString();
      const std::string state = query.field("state").asString();
      const std::string status = query.field("status").asString();
      const std::string size = query.field("size").asString();
      // No wsrep state is a warning and not a failure: the node answered, but nothing can be said
      // about its place in a cluster. The flag is set by hand on an Ok result, which has the same
      // effect as Warn.
      if (state.empty()) {
        THostCheckResult r = Ok(name, "server " + version + ", not a Galera node (no wsrep state)");
        r.warning = true;
        // Both values must be right. A node with state "Joined" and status "Primary" fails on the
        // first test, and a "Synced" node in a "Non-Primary" component fails on the second.
        results.push_back(r);
      } else if (state != "Synced" || status != "Primary") {
        results.push_back(Fail(name, "server " + version + ", Galera " + state + " in a " + status +
                                         " component of " + size +
                                         ": the node serves no statements until it is a synced "
                                         "member of the primary component; see its error log"));
      } else {
        results.push_back(Ok(name, "server " + version + ", Galera Synced in a primary cluster of " +
                                       size + " nodes"));
      }
    } catch (const std::exception& e) {
      results.push_back(Fail(name, std::string(e.what()) +
                                       ": check that the node runs and accepts TCP connections "
                                       "there; the others serve meanwhile"));
    }
  }
  return results;
}

// The rights the start-up's statements need (ServiceRights), each proved by the server.
THostCheckResult CheckRights(const THostCheckInput& aIn, Connection& aLogin) {
  // Needs the open session from CheckLogin. An empty fMissing means success; otherwise the text
  // lists what is lacking and why, followed by the GRANT statements to run, made out for the
  // grantee the proof found and not for the name in --db-user.
  try {
    const TRightsProof proof = ProveServiceRights(aLogin, aIn.database);
    if (proof.fMissing.empty()) {
      return Ok("rights", RightNames(ServiceRights(), aIn.database) +
                              ": the account may re-create waiterUser, grant it the POS tables, "
                              "add d_order.waiter_guid and set max_connections");
    }
    // Each entry pairs the right's name with its use, so the administrator sees why it is asked
    // for before granting it.
    std::vector<std::string> missing;
    for (const TServiceRight& right : proof.fMissing) {
      missing.push_back(RightNames({right}, aIn.database) + " " + right.fUse);
    }
    return Fail("rights", "the account " + proof.fGrantee + " lacks " + Join(missing) +
                              "; as an administrator of the database server run: " +
                              Join(GrantStatementsFor(proof.fMissing, aIn.database, proof.fGrantee,
                                                      proof.fMySql),
                                   " "));
  } catch (const std::exception& e) {
    return Fail("rights", std::string("cannot read the account's rights: ") + e.what());
  }
}

// The server check of the start-up sequence: the POS tables (missing, or in another letter case
// on a server that compares names by case) and whether the phones' account can log in.
std::vector<THostCheckResult> CheckServer(const ConnectionParams& aParams,
                                          const std::string& aWaiterPassword) {
  // Turns the findings into results, where a finding is always a failure. There is no Ok entry for
  // the waiter login: when it is not mentioned, nothing was found against it.
  std::vector<THostCheckResult> results;
  bool tablesFailed = false;
  for (const TServerFinding& finding : CheckDatabaseServer(aParams, aWaiterPassword)) {
    // An unreachable server counts as a failure of the tables, because the Ok line below would
    // otherwise claim that the tables exist although nobody could look.
    const bool tables = finding.fProblem == TServerProblem::TableNameCase ||
                        finding.fProblem == TServerProblem::MissingTables ||
                        finding.fProblem == TServerProblem::Unreachable;
    tablesFailed = tablesFailed || tables;
    results.push_back(Fail(tables ? "tables" : "waiter account login", FormatFinding(finding)));
  }
  if (!tablesFailed) {
    // Put at the front so that the word on the tables comes before a failed waiter login, although
    // it is known only after the loop has seen the last finding.
    results.insert(results.begin(), Ok("tables", "the " + std::to_string(kPosTables.size()) +
                                                     " POS tables exist in " + aParams.database));
  }
  return results;
}

// The answer holds for the moment of the check only; another program can take the port before the
// service starts. The variable and key are passed in just for the hint that WhereToSet builds.
THostCheckResult CheckPort(const char* aName, std::uint16_t aPort, const char* aVariable,
                           const char* aKey, const DeploymentSettings& aSettings) {
  std::string reason;
  if (platform::canListen(aPort, reason)) return Ok(aName, std::to_string(aPort) + " is free");
  return Fail(aName, std::to_string(aPort) + " cannot be opened (" + reason +
                         "): stop the program that holds it, or move the service: " +
                         WhereToSet(aVariable, aKey, aSettings));
}

THostCheckResult CheckLogFolder() {
  try {
    // LogFilePath is used because it creates nothing, so the check leaves the disk as it was,
    // while opening a TLogFile would create a missing log.
    const std::string file = LogFilePath(kLogFileName, kLogFolder);
    // The slash is always found, since kLogFileName begins with one: "/home/a/trivoDesk.log" gives
    // "/home/a", and with the sub-folder present the result ends in "/Kestrova_logs".
    const std::string folder = file.substr(0, file.rfind('/'));
    // Only a missing data home is forgiven. Any other missing folder goes on to the write test
    // below, because the log does not create it.
    if (!files::facts(folder).exists && folder == platform::dataHomeFolder()) {
      // The data home is made at the first line when it is missing: its nearest existing
      // ancestor must let this account make it.
      std::string ancestor = folder;
      // Cuts one path part per round. With "/a/b" and neither part there, the folder becomes "/a",
      // then "/": the slash is at 0, and max keeps one character, so the root does not turn into
      // an empty string. The size test ends the walk at "/".
      while (ancestor.size() > 1 && !files::facts(ancestor).exists) {
        ancestor = ancestor.substr(0, std::max<std::size_t>(ancestor.rfind('/'), 1));
      }
      if (files::mayWrite(ancestor)) {
        return Ok("log folder",
                  "the log goes to " + file + " (" + folder + " is created with the first line)");
      }
      return Fail("log folder", folder + " is missing and " + files::accountName() +
                                    " may not create it in " + ancestor +
                                    ": create it, or point XDG_DATA_HOME at a folder "
                                    "the account may write");
    }
    if (std::string reason; !files::mayWrite(folder, &reason)) {
      return Fail("log folder", folder + " is not writable by " + files::accountName() + " (" +
                                    reason + "): create it (mkdir -p " + folder +
                                    ") or point XDG_DATA_HOME at a folder the account may write");
    }
    // A log that already exists has permissions of its own, so a writable folder does not prove
    // that lines can be appended to it. A missing file is fine, because the folder test above
    // covers creating it.
    if (files::facts(file).exists && !files::mayWrite(file)) {
      return Fail("log folder", file + " is not writable by " + files::accountName());
    }
    return Ok("log folder", "the log goes to " + file);
  } catch (const std::exception& e) {
    return Fail("log folder", e.what());
  }
}

// Looks only at whether the password is set. Whether the account can log in with it is asked in
// CheckServer, which needs a working database login first.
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
//
// The service runs as a user of its own (the unit's DynamicUser=yes), never as root: run as root,
// this check can read a key that the service cannot. A key outside the credentials folder that
// systemd hands the service ($CREDENTIALS_DIRECTORY) is then a warning that names the unit's
// LoadCredential=.
THostCheckResult CheckPush(const DeploymentSettings& aSettings) {
  struct TPart {
    const char* key;
    const char* variable;
    // A reference into aSettings, so a part is usable only as long as the settings are; here they
    // outlive the function's locals.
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
  // Names the empty parts by key and variable, in the order given, for the hint; an empty result
  // means that the way is complete.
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

  // A key file decides for the service account way, whatever else is set: each path in this block
  // returns, so the server key rules below are not applied. A server key that is set too is only
  // mentioned as unused.
  if (!account.value.empty()) {
    const std::string& path = account.value;
    const files::Facts key = files::facts(path);
    if (!key.exists || !key.regular || !files::mayRead(path)) {
      return Fail("push", "the service account key " + path + " is not a file " +
                              files::accountName() +
                              " may read: point PushServiceAccountFile at the key");
    }
    if (key.othersHaveAccess) {
      return Fail("push",
                  "the service account key " + path + " may be read by others: chmod 0600 " + path);
    }
    if (const auto names = missing({&import}); !names.empty()) {
      return Fail("push", "the service account way cannot import iPhones' tokens: " + where(names));
    }
    const std::string way = std::string("push notifications through the service account") +
                            (serverKey.value.empty() ? "" : " (PushServerKey is not used)");
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    // The folder must be the start of the path and end at a slash: with "/run/cred/x", the key
    // "/run/cred/x/key.json" matches and "/run/cred/x-old/key.json" does not. An empty variable is
    // ruled out first, because the prefix would then be "/" and fit any absolute path.
    const bool credential = credentials != nullptr && *credentials != '\0' &&
                            path.rfind(std::string(credentials) + "/", 0) == 0;
    // Matters only for root, whose reading the key proves nothing about the service's user. It is
    // a warning because the key itself passed the tests above.
    if (files::runsAsSuperuser() && !credential) {
      return Warn("push", way + ", but the key " + path + " (owner " + key.owner + ", mode " +
                              key.mode +
                              ") is read here as root, and the service runs as a user of its own "
                              "(DynamicUser=yes) that cannot read it: hand it to the service in "
                              "the unit, LoadCredential=push-service-account.json:" +
                              path +
                              " with Environment=TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE=%d/"
                              "push-service-account.json");
    }
    return Ok("push", way);
  }
  if (serverKey.value.empty() && send.value.empty() && import.value.empty() &&
      token.value.empty()) {
    return Ok("push", "not configured: the phones get local notifications only");
  }
  // With neither a key file nor a server key, a token endpoint shows which way was begun, so the
  // hint asks for the one key file and not for the three server key settings.
  if (!token.value.empty() && serverKey.value.empty()) {
    return Fail("push",
                "PushTokenEndpoint belongs to the service account way: " +
                    where({"PushServiceAccountFile (TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE)"}));
  }
  // Reached when something is set but no key file. With the server key and send endpoint given,
  // only PushImportEndpoint is named as missing.
  if (const auto names = missing({&serverKey, &send, &import}); !names.empty()) {
    return Fail("push", "the push settings are incomplete: " + where(names));
  }
  return Ok("push", "push notifications through the server key");
}

}  // namespace

// The order of the results is the order of the checks, so callers can print them as they come.
std::vector<THostCheckResult> RunChecks(const THostCheckInput& aIn, THostCheckScope aScope) {
  const bool full = aScope == THostCheckScope::Full;
  std::vector<THostCheckResult> results;
  if (full && !aIn.envFile.empty()) results.push_back(CheckEnvFile(aIn.envFile));

  // Stays empty when loading fails. The database checks then run without the settings' values, and
  // the ports, the waiter password and the push settings are skipped, as there is nothing to test.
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
  // This guard protects Params, which relies on a valid port. The connection is declared here,
  // outside CheckLogin, so that it is still open for CheckRights.
  if (parameters.ok) {
    Connection login;
    const ConnectionParams params = Params(aIn, settings ? &*settings : nullptr);
    const THostCheckResult loggedIn = CheckLogin(params, aIn, login);
    results.push_back(loggedIn);
    // Runs even when the login failed, because that is when it helps most to see which nodes of a
    // list answer.
    if (full) {
      for (THostCheckResult& result : CheckNodes(params)) results.push_back(std::move(result));
    }
    if (full && loggedIn.ok) {
      results.push_back(CheckRights(aIn, login));
      // Without settings an empty waiter password is passed on, so the tables are still checked.
      for (THostCheckResult& result :
           CheckServer(params, settings ? settings->waiterAccountPassword : std::string())) {
        results.push_back(std::move(result));
      }
    }
  }

  if (settings) {
    results.push_back(
        CheckPort("http port", settings->httpPort, "TRIVODESK_HTTP_PORT", "HttpPort", *settings));
    // Two equal ports need a test of their own: each can be free when tried alone, yet the service
    // cannot open the same one twice. The HTTP port has been reported above, so only the socket
    // port gets the failure.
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
  // Stands outside the settings block because the log's place does not depend on them, so it is
  // reported even when they cannot be loaded.
  if (full) results.push_back(CheckLogFolder());
  return results;
}

std::string FormatCheckLine(const THostCheckResult& aResult) {
  // A failure outranks the warning flag. The marks are padded to five characters so that the names
  // line up, as in "OK   http port: 8080 is free" under "FAIL push: ...".
  const char* mark = !aResult.ok ? "FAIL " : aResult.warning ? "WARN " : "OK   ";
  return mark + aResult.name + ": " + aResult.text;
}
