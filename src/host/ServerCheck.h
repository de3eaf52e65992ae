#pragma once
// The POS database server check: can the server the host names serve the plug-in, and for each
// reason it cannot, what to do about it. Used by the start-up sequence (each finding one error
// line in the window's log, before the account is made) and by the host program's check mode
// (each finding printed). No Qt, no window, no data module: it needs only the connection
// parameters.
//
//   std::vector<TServerFinding> findings = CheckDatabaseServer(params, waiterPassword);
//   for (const TServerFinding& f : findings) print(FormatFinding(f));
//
// What is checked, in this order, one finding per problem:
//   1. The host's account (aHostAccount: server, database, user, password, TLS mode and authority
//      file) connects. When it does not, the one finding says why (AuthPlugin: the account's
//      authentication plugin is one the client cannot use; Tls: no encrypted session under
//      DbTls, or a DbTlsCa file that cannot be read; Unreachable: anything else) and nothing more
//      is checked.
//   2. The POS tables of aHostAccount.database (kPosTables). On a server that compares table names
//      by case (lower_case_table_names=0) a table stored in another letter case than the lower
//      case the statements use is a TableNameCase finding (one for all such tables, with the one
//      RENAME TABLE statement that mends them); a table that is not there in any case is a
//      MissingTables finding (one for all missing tables).
//   3. With TServerCheckRights::Check: the host account's rights (ServiceRights.h); the missing
//      ones are one Rights finding whose action is the GRANT statements that give them.
//   4. When aWaiterPassword is not empty: CheckWaiterLogin.
// An empty result means the server can serve.
//
// CheckWaiterLogin: the phones' account waiterUser connects with the same server settings; a
// refusal because of its authentication plugin is an AuthPlugin finding. Any other refusal is not
// reported, and no outcome of this login reaches the database's reachability record: the phones
// connect from elsewhere, and WaiterAccountHost may keep this workstation out on purpose.
//
// Threads: any thread. The check opens its own sessions (never a ring connection or ConPush) and
// closes them before it returns; it changes nothing on the server.
//
// Errors: none thrown; every failure is a finding. No password appears in a finding's texts.

#include <optional>
#include <string>
#include <vector>

#include "platform/Database.h"

enum class TServerProblem {
  Unreachable,    // the host's account cannot connect (server down, wrong password, ...)
  AuthPlugin,     // an account's authentication plugin cannot be used by the client
  Tls,            // DbTls asks for an encrypted session the server does not give
  TableNameCase,  // tables stored in upper (or mixed) case on a case-comparing server
  MissingTables,  // tables of the POS schema that the database lacks
  Rights,         // rights the host's account lacks for the start-up's statements
};

struct TServerFinding {
  TServerProblem fProblem;
  std::string fText;    // what is wrong, in the terms of the server (names, variables, errors)
  std::string fAction;  // what to do about it
  std::vector<std::string> fTables = {};  // TableNameCase, MissingTables: the tables, lower case
};

enum class TServerCheckRights { Skip, Check };

// The tables the plug-in's statements and the phones' account use, in lower case.
extern const std::vector<std::string> kPosTables;

std::vector<TServerFinding> CheckDatabaseServer(
    const platform::db::ConnectionParams& aHostAccount, const std::string& aWaiterPassword = {},
    TServerCheckRights aRights = TServerCheckRights::Skip);

std::optional<TServerFinding> CheckWaiterLogin(const platform::db::ConnectionParams& aHostAccount,
                                               const std::string& aWaiterPassword);

// One line: the text, then "Что сделать: " and the action.
std::string FormatFinding(const TServerFinding& aFinding);
