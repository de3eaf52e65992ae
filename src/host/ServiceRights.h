#pragma once
// The rights the host's database account needs for what the service runs on the POS server, each
// written once, here, with what needs it; the GRANT statements that give the missing ones; and the
// proof of each against the server. The start-up's server check, the host program's --check and
// the README's list (a test compares it with GrantStatementsFor(ServiceRights(), ...)) all come
// from ServiceRights().
//
//   scope            privilege          what needs it
//   server (*.*)     CREATE USER        dropping and creating waiterUser, revoking its rights
//   server (*.*)     CONNECTION ADMIN   set global max_connections = 600 (SUPER also allows it;
//                                       MySQL names it SYSTEM_VARIABLES_ADMIN)
//   mysql.user       SELECT             finding the phones' accounts at every host
//   POS database     each privilege TWaiterAccount grants the phones (SELECT, INSERT, UPDATE,
//                    DELETE: the service's own statements need no other), ALTER (the column
//                    d_order.waiter_guid) and GRANT OPTION (to hand the grants on)
//
// Proof (ProveServiceRights). A right whose statement has a form of its own that changes nothing
// is proved by running that form ("SELECT 1 FROM mysql.user LIMIT 0", "SET GLOBAL max_connections
// = @@GLOBAL.max_connections"), so that whatever way the server grants it counts. The others are
// read from the session's SHOW GRANTS (the account's grants and its active role's): a grant on
// *.*, or on the POS database (the grant's name matched as the server matches it, with its % and
// _ wildcards), holding the privilege or ALL PRIVILEGES, and WITH GRANT OPTION for the grant
// option. Grants on single tables or columns do not count.
//
// Thread-safety: no shared state; a connection is used by one thread at a time (Database.h).
// Errors: ProveServiceRights throws DbError when the server cannot be asked (a refused right is a
// result, not an error).

#include <string>
#include <vector>

#include "platform/Database.h"

enum class TRightScope { Server, UserTable, Database };

struct TServiceRight {
  TRightScope fScope;
  std::string fPrivilege;  // as MariaDB's GRANT names it ("CREATE USER", "GRANT OPTION")
  std::string fUse;        // what the service does with it, for the check's texts
  std::string fDryRun;     // the statement's form that changes nothing; "" when it has none

  bool operator==(const TServiceRight&) const = default;
};

// Every right, in the order of the table above.
const std::vector<TServiceRight>& ServiceRights();

// One line of SHOW GRANTS, as far as the rights above are concerned.
struct TGrantLine {
  enum class TLevel { Server, Database, Table, Other };
  TLevel fLevel = TLevel::Other;
  std::string fDatabase;  // unquoted; for Database a pattern as the server matches it
  std::string fTable;
  std::vector<std::string> fPrivileges;  // upper case, "_" as a blank, column grants left out
  bool fGrantOption = false;
};
// False for a line that grants no privileges on an object (a role, a proxy, a routine).
bool ParseGrantLine(const std::string& aLine, TGrantLine& aGrant);

// Whether SHOW GRANTS' lines give aRight on aDatabase. aNamesIgnoreCase: the server's
// lower_case_table_names is not 0.
bool GrantsHold(const std::vector<TGrantLine>& aGrants, const TServiceRight& aRight,
                const std::string& aDatabase, bool aNamesIgnoreCase);

struct TRightsProof {
  std::string fGrantee;  // 'user'@'host' as the server names the session's account
  bool fMySql = false;   // a MySQL server (its privilege names differ)
  std::vector<TServiceRight> fMissing;
};
TRightsProof ProveServiceRights(platform::db::Connection& aConnection,
                                const std::string& aDatabase);

// The statements that give aRights to aGrantee: one per scope (server, mysql.user, the
// database), each ending in ";".
std::vector<std::string> GrantStatementsFor(const std::vector<TServiceRight>& aRights,
                                            const std::string& aDatabase,
                                            const std::string& aGrantee, bool aMySql = false);

// "CREATE USER (*.*), SELECT (mysql.user), ALTER (`pos`.*)".
std::string RightNames(const std::vector<TServiceRight>& aRights, const std::string& aDatabase);
