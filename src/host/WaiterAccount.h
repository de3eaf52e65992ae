#pragma once
// TWaiterAccount: the host session's database work. It points the twenty-one connections at the
// POS server the host named and re-creates the phones' MySQL account 'waiterUser'@host with
// exactly the grants the phone app needs, every time the entry is called. The host is the
// deployment setting WaiterAccountHost ("%", any host, unless the phones' network is named), the
// same in every statement; a value that is no host pattern creates no account.
//
// The session owns one object and calls it on the entry's thread (the host's calling thread); the
// REST threads and the poller use the same connections meanwhile. The connections are only
// closed, configured or opened while this object holds them exclusively (all twenty ring
// connections leased, ConPush under the data module's lock), so a running statement finishes
// first instead of losing its session underneath.
//
// Reporting: the log's error line (aAddLog: operation text, error text) and, for the check and
// drop of an existing account, the log file. The account's password (the deployment setting
// WaiterAccountPassword) travels as a bound parameter, never in a log or an error text.

#include <functional>
#include <string>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "data/HostParams.h"

class TDM;

// Operation text, error text: the session's AddLog.
using TProcAddLog = std::function<void(const std::string&, const std::string&)>;

class TWaiterAccount {
 public:
  static constexpr const char* kUser = "waiterUser";

  TWaiterAccount(TDM& aDM, const IHostParams& aParams, TProcAddLog aAddLog);

  // Configures and opens con1..con20 and ConPush; true when con1, con2, con3 and ConPush are
  // connected. Any empty argument: false and nothing else.
  bool ConnectDatabase(const std::string& aHost, const std::string& aDatabase,
                       const std::string& aUser, const std::string& aPassword,
                       const std::string& aPort);
  // Removes an existing waiterUser; always false (no account is left).
  bool DropWaiterAccount();
  // Creates the account, its grants and the waiter_guid column (added only when
  // information_schema.columns lacks it). Grants on tables that the last CheckServer found missing
  // or stored in another letter case are left out: its one finding says so already.
  void CreateWaiterAccount();
  // Checks the server the host named before the account is made (CheckDatabaseServer with the
  // rights, under the deployment settings' TLS) and writes each finding as a window error line,
  // except those the connection set-up reports anyway (a server that cannot be reached or gives no
  // TLS). Does nothing when a host parameter is empty.
  void CheckServer();
  // After the account is made: whether the phones' account can log in (CheckWaiterLogin); a
  // finding is a window error line.
  void CheckWaiterLogin();
  // Runs one statement on the next ring connection; a failure becomes an error line of the log.
  void ExecGrantStatement(const std::string& aSql, const TSqlParamList& aParams = {});

  // 'waiterUser'@'aHost'; throws std::invalid_argument when aHost is no host pattern
  // (DeploymentSettings::isAccountHostPattern), so nothing but a host stands between the quotes.
  static std::string AccountName(const std::string& aHost);
  // The grant statements 1 to 22 (23 is GrantStatement(SELECT, z_module_logs)) for a database.
  static std::vector<std::string> GrantStatements(const std::string& aDBName,
                                                  const std::string& aHost = "%");
  static std::string GrantStatement(const std::string& aPrivileges, const std::string& aDBName,
                                    const std::string& aTable, const std::string& aHost = "%");
  // Each privilege the grants hand on ("SELECT", "INSERT", ...), once, in the order of the grants:
  // the host's account needs them on the POS database (ServiceRights).
  static std::vector<std::string> GrantedPrivileges();
  // `name` with every backtick doubled.
  static std::string QuoteIdentifier(const std::string& aName);
  // aMessage with every occurrence of aSecret replaced by "***", both as given and as the client
  // library escapes it inside a string literal (\, ' and " preceded by a backslash), the form a
  // server's message quotes from the statement.
  static std::string HideSecret(std::string aMessage, const std::string& aSecret);

 private:
  std::string Scrub(std::string aMessage) const;
  bool Absent(const std::string& aTable) const;
  void AddWaiterGuid();

  TDM& fDM;
  const IHostParams& fParams;
  TProcAddLog fAddLog;
  std::string fSecret;  // the password of the last CREATE USER, kept out of error texts
  std::vector<std::string> fAbsentTables;  // from the last CheckServer, in lower case
};
