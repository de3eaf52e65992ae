#include "host/WaiterAccount.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/LogFile.classes.h"
#include "host/HostTexts.h"
#include "host/ServerCheck.h"
#include "host/uDM.h"
#include "platform/DeploymentSettings.h"

using platform::db::Connection;
using platform::db::ConnectionParams;
using platform::db::DbError;

namespace {

constexpr const char* kSelect = "SELECT";
constexpr const char* kSelectInsertUpdate = "SELECT,INSERT,UPDATE";
constexpr const char* kSelectInsertDelete = "SELECT,INSERT,DELETE";

struct TGrant {
  const char* privileges;
  const char* table;
};

// The phone app's tables, in the order they are granted.
constexpr std::array<TGrant, 22> kGrants = {{
    {kSelect, "s_employee"},
    {kSelect, "s_objects"},
    {kSelect, "t_menu_items"},
    {kSelect, "c_base"},
    {kSelectInsertUpdate, "d_order"},
    {kSelectInsertDelete, "t_order"},
    {kSelect, "d_changes"},
    {kSelect, "s_location"},
    {kSelect, "s_automated_point"},
    {kSelect, "s_items"},
    {kSelect, "t_employee_workplace"},
    {kSelect, "t_object_design_link"},
    {kSelectInsertDelete, "t_object_design_link"},
    {kSelectInsertDelete, "r_print_order"},
    {kSelect, "s_note"},
    {kSelect, "d_stop_list"},
    {kSelect, "s_discount"},
    {kSelect, "t_discount_items"},
    {kSelect, "t_discount_time"},
    {kSelect, "t_discount_ap"},
    {kSelect, "t_discount_clients"},
    {kSelect, "s_clients"},
}};

constexpr const char* kAccountExists =
    "SELECT EXISTS(SELECT 1 FROM mysql.user WHERE user = 'waiterUser')";
// The hosts of the phones' accounts. One at another host than the configured one was left by an
// earlier WaiterAccountHost and would still let the phones' password in from where it allows.
constexpr const char* kAccountHosts = "SELECT host FROM mysql.user WHERE user = 'waiterUser'";
constexpr const char* kDropOtherAccount = "DROP USER 'waiterUser'@:host";
// Each statement names the account as TWaiterAccount::AccountName gives it.
std::string RevokeStatement(const std::string& aAccount) {
  return "REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + aAccount;
}
std::string DropUserStatement(const std::string& aAccount) { return "DROP USER " + aAccount; }
std::string DropUserIfExistsStatement(const std::string& aAccount) {
  return "drop user if exists " + aAccount + ";";
}
// The password is bound: the query writes it as a string literal made by the connection's own
// escaping, so no character of it can end the literal.
std::string CreateUserStatement(const std::string& aAccount) {
  return "CREATE USER " + aAccount + " IDENTIFIED BY :WaiterAccountPassword;";
}
constexpr const char* kFindModuleLogs =
    "SELECT table_name FROM information_schema.tables WHERE table_name = 'z_module_logs' LIMIT 1";
// The column is looked up first and added with a plain ADD COLUMN, which every MySQL and MariaDB
// has (IF NOT EXISTS is MariaDB's own).
constexpr const char* kFindWaiterGuid =
    "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
    "table_name = 'd_order' AND column_name = 'waiter_guid'";
constexpr const char* kAddWaiterGuid = "ALTER TABLE d_order ADD COLUMN waiter_guid VARCHAR(50);";
constexpr unsigned kDuplicateColumn = 1060;  // ER_DUP_FIELDNAME: another host added it meanwhile

// All twenty ring connections, leased by this thread: while it lives no other thread runs a
// statement on any of them.
class TRingHold {
 public:
  TRingHold() : fLeases(TConnectionRing::instance().holdAll()) {}
  Connection& connection(int aNumber) { return TConnectionRing::instance().connection(aNumber); }

 private:
  std::vector<TConnectionRing::Lease> fLeases;
};

void WriteFileError(const std::string& aMessage) {
  WriteLog(host_texts::kFileErrorPrefix + aMessage);
}

// Drops every phones' account whose host is not aHost, each written to the log file; whether the
// account at aHost exists. The host is bound: whatever the server holds, it reaches the statement
// as a string literal.
bool DropOtherAccounts(platform::db::Query& aQuery, const std::string& aHost) {
  aQuery.setSql(kAccountHosts);
  aQuery.execute();
  std::vector<std::string> others;
  bool own = false;
  for (; !aQuery.eof(); aQuery.next()) {
    const std::string host = aQuery.field(0).asString();
    if (host == aHost) {
      own = true;
    } else {
      others.push_back(host);
    }
  }
  for (const std::string& host : others) {
    aQuery.setSql(kDropOtherAccount);
    aQuery.bindText("host", host);
    aQuery.execute();
    WriteLog("Удалена учётная запись waiterUser@" + host +
             ": официанты подключаются только с хоста WaiterAccountHost = " + aHost);
  }
  return own;
}

}  // namespace

TWaiterAccount::TWaiterAccount(TDM& aDM, const IHostParams& aParams, TProcAddLog aAddLog)
    : fDM(aDM), fParams(aParams), fAddLog(std::move(aAddLog)) {}

std::string TWaiterAccount::QuoteIdentifier(const std::string& aName) {
  std::string quoted = "`";
  for (char c : aName) {
    quoted += c;
    if (c == '`') quoted += '`';
  }
  return quoted + "`";
}

std::string TWaiterAccount::AccountName(const std::string& aHost) {
  // The settings refuse such a host already; this keeps any other caller from writing one.
  if (!platform::DeploymentSettings::isAccountHostPattern(aHost)) {
    throw std::invalid_argument("WaiterAccountHost is not a host pattern");
  }
  return std::string("'") + kUser + "'@'" + aHost + "'";
}

std::string TWaiterAccount::GrantStatement(const std::string& aPrivileges,
                                           const std::string& aDBName, const std::string& aTable,
                                           const std::string& aHost) {
  return "GRANT " + aPrivileges + " ON " + QuoteIdentifier(aDBName) + "." + aTable + " TO " +
         AccountName(aHost) + ";";
}

std::vector<std::string> TWaiterAccount::GrantStatements(const std::string& aDBName,
                                                         const std::string& aHost) {
  std::vector<std::string> statements;
  statements.reserve(kGrants.size());
  for (const TGrant& g : kGrants)
    statements.push_back(GrantStatement(g.privileges, aDBName, g.table, aHost));
  return statements;
}

std::vector<std::string> TWaiterAccount::GrantedPrivileges() {
  std::vector<std::string> privileges;
  for (const TGrant& g : kGrants) {
    const std::string list = g.privileges;
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      const std::string privilege = list.substr(at, comma - at);
      if (std::find(privileges.begin(), privileges.end(), privilege) == privileges.end()) {
        privileges.push_back(privilege);
      }
      at = comma + 1;
    }
  }
  return privileges;
}

bool TWaiterAccount::Absent(const std::string& aTable) const {
  return std::find(fAbsentTables.begin(), fAbsentTables.end(), aTable) != fAbsentTables.end();
}

std::string TWaiterAccount::Scrub(std::string aMessage) const {
  return HideSecret(std::move(aMessage), fSecret);
}

std::string TWaiterAccount::HideSecret(std::string aMessage, const std::string& aSecret) {
  if (aSecret.empty()) return aMessage;
  // The password as given and as the client library escapes it inside the literal.
  std::string escaped;
  for (char c : aSecret) {
    if (c == '\\' || c == '\'' || c == '"') escaped += '\\';
    escaped += c;
  }
  for (const std::string& secret : {aSecret, escaped}) {
    for (auto at = aMessage.find(secret); at != std::string::npos;
         at = aMessage.find(secret, at + 3)) {
      aMessage.replace(at, secret.size(), "***");
    }
  }
  return aMessage;
}

bool TWaiterAccount::ConnectDatabase(const std::string& aHost, const std::string& aDatabase,
                                     const std::string& aUser, const std::string& aPassword,
                                     const std::string& aPort) {
  if (aUser.empty() || aPassword.empty() || aHost.empty() || aDatabase.empty() || aPort.empty()) {
    return false;
  }
  try {
    TRingHold ring;
    auto push = fDM.LockConPush();
    for (int n = 1; n <= 3; ++n) ring.connection(n).close();
    try {
      const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
      const ConnectionParams params{aHost,
                                    aDatabase,
                                    aUser,
                                    aPassword,
                                    ParseHostPort(aPort),
                                    settings.dbTls,
                                    settings.dbTlsCa,
                                    static_cast<unsigned>(settings.dbIoTimeout)};
      // A connection that already has these settings keeps its session.
      for (int n = 1; n <= TConnectionRing::kSize; ++n) {
        Connection& c = ring.connection(n);
        if (c.params() != params) c.configure(params);
      }
      if (fDM.ConPush.params() != params) fDM.ConPush.configure(params);
      for (int n = 1; n <= TConnectionRing::kSize; ++n) ring.connection(n).open();
      fDM.ConPush.open();
    } catch (const std::exception& e) {
      fAddLog(host_texts::kOpConnect, e.what());
    }
    return ring.connection(1).connected() && ring.connection(2).connected() &&
           ring.connection(3).connected() && fDM.ConPush.connected();
  } catch (const std::exception& e) {
    // The ring stayed busy: nothing was changed.
    fAddLog(host_texts::kOpConnect, e.what());
    return false;
  }
}

bool TWaiterAccount::DropWaiterAccount() {
  const THostParams p = fParams.current();
  if (!ConnectDatabase(p.Fhost, p.FDBName, p.FUserName, p.FUserPass, p.FPort)) return false;
  try {
    const std::string account =
        AccountName(platform::DeploymentSettings::current().waiterAccountHost);
    TQueryHandle query = TakeQuery(kAccountExists);
    query->open();
    if (query->recordCount() > 0 && query->field(0).asInteger() > 0 &&
        DropOtherAccounts(*query, platform::DeploymentSettings::current().waiterAccountHost)) {
      query->setSql(RevokeStatement(account));
      query->execute();
      query->setSql(DropUserStatement(account));
      query->execute();
    }
  } catch (const std::exception& e) {
    WriteFileError(e.what());
  }
  try {
    TRingHold ring;
    ring.connection(1).close();
  } catch (const std::exception& e) {
    WriteFileError(e.what());
  }
  return false;
}

void TWaiterAccount::CreateWaiterAccount() {
  const THostParams p = fParams.current();
  if (!ConnectDatabase(p.Fhost, p.FDBName, p.FUserName, p.FUserPass, p.FPort)) return;

  std::string password;
  std::string host;
  bool settingsRead = false;
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    password = settings.waiterAccountPassword;
    host = settings.waiterAccountHost;
    AccountName(host);
    settingsRead = true;
  } catch (const std::exception& e) {
    fAddLog(host_texts::kOpGrant, e.what());
  }
  if (!settingsRead) {
    // Reported above: no account statement runs without a valid host.
  } else if (password.empty()) {
    // An account without a password, open to every host, is not created.
    fAddLog(host_texts::kOpGrant, host_texts::kNoWaiterPassword);
  } else {
    fSecret = password;
    const std::string account = AccountName(host);
    ExecGrantStatement(DropUserIfExistsStatement(account));
    ExecGrantStatement(CreateUserStatement(account), {{"WaiterAccountPassword", password}});
    for (const TGrant& g : kGrants) {
      if (!Absent(g.table))
        ExecGrantStatement(GrantStatement(g.privileges, p.FDBName, g.table, host));
    }
    // A failing look-up only costs the optional grant: the column and the rest still follow.
    try {
      TQueryHandle query = TakeQuery(kFindModuleLogs);
      query->open();
      const bool found = query->recordCount() > 0;
      query.release();
      if (found) ExecGrantStatement(GrantStatement(kSelect, p.FDBName, "z_module_logs", host));
    } catch (const std::exception& e) {
      fAddLog(host_texts::kOpGrant, Scrub(e.what()));
    }
  }
  if (!Absent("d_order")) AddWaiterGuid();
  try {
    TRingHold ring;
    ring.connection(1).close();
  } catch (const std::exception& e) {
    fAddLog(host_texts::kOpConnect, e.what());
  }
}

void TWaiterAccount::AddWaiterGuid() {
  try {
    TQueryHandle query = TakeQuery(kFindWaiterGuid);
    query->open();
    const bool present = query->field(0).asInteger() > 0;
    query.release();
    if (present) return;
    query = TakeQuery(kAddWaiterGuid);
    query->execute();
  } catch (const DbError& e) {
    if (e.serverErrno() != kDuplicateColumn) fAddLog(host_texts::kOpGrant, e.what());
  } catch (const std::exception& e) {
    fAddLog(host_texts::kOpGrant, e.what());
  }
}

namespace {

// The host's server settings for a check of its own; false when a host parameter is empty (the
// connection set-up does nothing then either) or unusable (it says so itself).
bool CheckParams(const THostParams& p, ConnectionParams& aParams, std::string* aWaiterPassword) {
  if (p.FUserName.empty() || p.FUserPass.empty() || p.Fhost.empty() || p.FDBName.empty() ||
      p.FPort.empty()) {
    return false;
  }
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    aParams = ConnectionParams{p.Fhost,
                               p.FDBName,
                               p.FUserName,
                               p.FUserPass,
                               ParseHostPort(p.FPort),
                               settings.dbTls,
                               settings.dbTlsCa,
                               static_cast<unsigned>(settings.dbIoTimeout)};
    if (aWaiterPassword != nullptr) *aWaiterPassword = settings.waiterAccountPassword;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void TWaiterAccount::CheckServer() {
  fAbsentTables.clear();
  ConnectionParams params;
  if (!CheckParams(fParams.current(), params, nullptr)) return;
  for (const TServerFinding& f : CheckDatabaseServer(params, {}, TServerCheckRights::Check)) {
    if (f.fProblem == TServerProblem::Unreachable || f.fProblem == TServerProblem::Tls) continue;
    fAbsentTables.insert(fAbsentTables.end(), f.fTables.begin(), f.fTables.end());
    fAddLog(host_texts::kOpCheckServer, FormatFinding(f));
  }
}

void TWaiterAccount::CheckWaiterLogin() {
  ConnectionParams params;
  std::string password;
  if (!CheckParams(fParams.current(), params, &password) || password.empty()) return;
  if (const auto finding = ::CheckWaiterLogin(params, password)) {
    fAddLog(host_texts::kOpCheckServer, FormatFinding(*finding));
  }
}

void TWaiterAccount::ExecGrantStatement(const std::string& aSql, const TSqlParamList& aParams) {
  try {
    // The ring is configured as a whole; without a server it must not fall back to the client
    // library's default (the local server's socket).
    if (TConnectionRing::instance().connection(1).params().host.empty()) {
      throw DbError("Соединения с БД не настроены: сервер БД не задан", 0, {}, aSql);
    }
    TQueryHandle query = TakeQuery(aSql, aParams);
    query->execute();
    query->close();
  } catch (const std::exception& e) {
    fAddLog(host_texts::kOpGrant, Scrub(e.what()));
  }
}
