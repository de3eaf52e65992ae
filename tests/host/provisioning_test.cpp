// The waiter account against the real server: connection set-up, the account's exact grants,
// what the account may do, and the cases in which nothing is done.

#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/LogFile.classes.h"
#include "host/HostTexts.h"
#include "host/WaiterAccount.h"
#include "host/uDM.h"
#include "platform/Database.h"
#include "platform/DeploymentSettings.h"
#include "support/DbTestEnv.h"

namespace {

using testsupport::PosDatabase;

// Contains a quote, a backslash and a semicolon: only a properly written literal survives them.
constexpr const char* kWaiterPassword = "Wa'it\\er;pw\"14";

// One call of the report callback given to TWaiterAccount. The tests count these lines as well as
// read them, so an extra report fails a test just as a missing one does.
struct TLogLine {
  std::string operation;
  std::string message;
};

// Each test gets a fresh TDM and TWaiterAccount whose reports land in fLog, while the database,
// the MariaDB accounts and the deployment settings outlive the test. SetUp therefore puts those
// back to a known start: no account at host '%', no waiter_guid column, no z_module_logs table,
// the standard password. A test that changes anything else on the server has to undo it itself.
class ProvisioningTest : public testsupport::PosDbTest {
 protected:
  void SetUp() override {
    PosDbTest::SetUp();
    db().exec("DROP USER IF EXISTS 'waiterUser'@'%'");
    db().exec("ALTER TABLE d_order DROP COLUMN IF EXISTS waiter_guid");
    db().exec("DROP TABLE IF EXISTS z_module_logs");
    SetWaiterPassword(kWaiterPassword);
    fParams.set(HostParamsFor(db().params()));
  }

  // Turns the test server's connection data into the host's own parameters, where the port is
  // text. Tests change single fields of the result, such as the user or password, to bring about a
  // failure.
  static THostParams HostParamsFor(const platform::db::ConnectionParams& aServer) {
    THostParams p;
    p.Fhost = aServer.host;
    p.FDBName = aServer.database;
    p.FPort = std::to_string(aServer.port);
    p.FUserName = aServer.user;
    p.FUserPass = aServer.password;
    p.fWpId = "3";
    p.fEmpId = "17";
    return p;
  }

  // Starts from default settings and replaces the current ones as a whole, so it also discards an
  // account host that an earlier step had set.
  static void SetWaiterPassword(const std::string& aPassword) {
    platform::DeploymentSettings settings;
    settings.waiterAccountPassword = aPassword;
    platform::DeploymentSettings::setCurrent(settings);
  }

  // The entry's account steps.
  void Provision() {
    // A true result from the drop ends the work, and no account is created. After an ordinary
    // drop, and also after a failed connection, the result is false and creation is tried.
    if (!fAccount.DropWaiterAccount()) fAccount.CreateWaiterAccount();
  }

  std::vector<std::string> Grants() {
    // SHOW GRANTS is an error for an unknown account, so its existence is asked first and a
    // missing account gives an empty list. Only the account at host '%' is looked at.
    if (db().scalar("SELECT COUNT(*) FROM mysql.user WHERE user = 'waiterUser' AND host = '%'") ==
        "0") {
      return {};
    }
    std::vector<std::string> grants = db().rows("SHOW GRANTS FOR 'waiterUser'@'%'");
    // Sorted, as ExpectedGrants is, so that comparisons do not depend on the order in which the
    // server lists the grants.
    std::sort(grants.begin(), grants.end());
    return grants;
  }

  std::vector<TLogLine> LinesOf(const std::string& aOperation) const {
    std::vector<TLogLine> lines;
    for (const TLogLine& l : fLog) {
      if (l.operation == aOperation) lines.push_back(l);
    }
    return lines;
  }

  // There is no condition on table_schema: a z_module_logs table in another database on the server
  // counts too, just as it does for the lookup that the account code sends.
  static bool ModuleLogsAnywhere() {
    return db().scalar(
               "SELECT COUNT(*) FROM information_schema.tables WHERE table_name = "
               "'z_module_logs'") != "0";
  }

  TFixedHostParams fParams;
  std::vector<TLogLine> fLog;
  TDM fDM;
  // Declared last because it is built from fDM and fParams and its callback writes to fLog;
  // members are created in the order of declaration and destroyed in reverse.
  TWaiterAccount fAccount{fDM, fParams, [this](const std::string& aOp, const std::string& aMes) {
                            fLog.push_back({aOp, aMes});
                          }};
};

// The table-level grants SHOW GRANTS lists for the account: one line per table (the two grants
// on t_object_design_link merge), plus the USAGE line.
std::vector<std::string> ExpectedGrants(const std::string& aDb, bool aModuleLogs) {
  // SHOW GRANTS writes the account in backticks, whereas the statements sent to the server write
  // it in single quotes. The two forms cannot be compared with each other directly.
  const std::string to = " TO `waiterUser`@`%`";
  auto on = [&](const std::string& aPrivileges, const std::string& aTable) {
    return "GRANT " + aPrivileges + " ON `" + aDb + "`.`" + aTable + "`" + to;
  };
  std::vector<std::string> grants;
  // These 17 tables are read only. With the four writable ones below, the list has 21 lines, and
  // 22 when z_module_logs is there.
  for (const char* t : {"s_employee", "s_objects", "t_menu_items", "c_base", "d_changes",
                        "s_location", "s_automated_point", "s_items", "t_employee_workplace",
                        "s_note", "d_stop_list", "s_discount", "t_discount_items",
                        "t_discount_time", "t_discount_ap", "t_discount_clients", "s_clients"}) {
    grants.push_back(on("SELECT", t));
  }
  grants.push_back(on("SELECT, INSERT, UPDATE", "d_order"));
  grants.push_back(on("SELECT, INSERT, DELETE", "t_order"));
  // Two statements are sent for this table, first SELECT alone and then SELECT, INSERT, DELETE.
  // The server reports their union as one line, which is why 22 statements give 21 table lines.
  grants.push_back(on("SELECT, INSERT, DELETE", "t_object_design_link"));
  grants.push_back(on("SELECT, INSERT, DELETE", "r_print_order"));
  if (aModuleLogs) grants.push_back(on("SELECT", "z_module_logs"));
  std::sort(grants.begin(), grants.end());
  return grants;
}

// Splits the list into the global USAGE line and the rest, keeping the sorted order. Any other
// global grant, such as ALL PRIVILEGES ON *.*, stays among the table lines and so breaks the
// comparison with ExpectedGrants. Without a USAGE line aUsage keeps its former value.
std::vector<std::string> TableGrants(std::vector<std::string> aGrants, std::string& aUsage) {
  std::vector<std::string> tables;
  for (std::string& g : aGrants) {
    if (g.rfind("GRANT USAGE ON *.*", 0) == 0) {
      aUsage = g;
    } else {
      tables.push_back(g);
    }
  }
  return tables;
}

// A server's message may quote the statement, where the password stands as the client escaped it
// inside the literal: that form is hidden as well as the plain one.
TEST(GrantStatementsTest, ThePasswordIsHiddenPlainAndEscaped) {
  const std::string password = "Wa'it\\er;pw\"14";
  struct Case {
    std::string message, hidden;
  };
  // In the first message the literal's closing quote is followed by the quote with which the
  // server ends its excerpt. Just the password between them is replaced, so both quotes are still
  // there after the three asterisks.
  const Case cases[] = {
      {"You have an error in your SQL syntax; check the manual that corresponds to your MariaDB "
       "server version for the right syntax to use near 'Wa\\'it\\\\er;pw\\\"14'' at line 1",
       "You have an error in your SQL syntax; check the manual that corresponds to your MariaDB "
       "server version for the right syntax to use near '***'' at line 1"},
      {"statement failed: CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'Wa\\'it\\\\er;pw\\\"14'",
       "statement failed: CREATE USER 'waiterUser'@'%' IDENTIFIED BY '***'"},
      {"the password Wa'it\\er;pw\"14 twice: Wa'it\\er;pw\"14", "the password *** twice: ***"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TWaiterAccount::HideSecret(c.message, password), c.hidden) << c.message;
  }
  // An empty password must leave the text alone: an empty search text is found at every position,
  // so replacing it would never be meaningful.
  EXPECT_EQ(TWaiterAccount::HideSecret("no password set", ""), "no password set");
}

TEST(GrantStatementsTest, DatabaseNameIsAQuotedIdentifier) {
  EXPECT_EQ(TWaiterAccount::GrantStatement("SELECT", "posdb", "s_employee"),
            "GRANT SELECT ON `posdb`.s_employee TO 'waiterUser'@'%';");
  // Inside a backtick-quoted identifier a backtick is written twice; a single one would end the
  // name early.
  EXPECT_EQ(TWaiterAccount::QuoteIdentifier("pos`db"), "`pos``db`");
  const auto grants = TWaiterAccount::GrantStatements("posdb");
  // The positions matter as well as the count, since the statements are sent in this order.
  // Entries 11 and 12 are the two grants on t_object_design_link, the narrower one first.
  ASSERT_EQ(grants.size(), 22u);
  EXPECT_EQ(grants[4], "GRANT SELECT,INSERT,UPDATE ON `posdb`.d_order TO 'waiterUser'@'%';");
  EXPECT_EQ(grants[5], "GRANT SELECT,INSERT,DELETE ON `posdb`.t_order TO 'waiterUser'@'%';");
  EXPECT_EQ(grants[11], "GRANT SELECT ON `posdb`.t_object_design_link TO 'waiterUser'@'%';");
  EXPECT_EQ(grants[12],
            "GRANT SELECT,INSERT,DELETE ON `posdb`.t_object_design_link TO 'waiterUser'@'%';");
  EXPECT_EQ(grants[21], "GRANT SELECT ON `posdb`.s_clients TO 'waiterUser'@'%';");
}

TEST_F(ProvisioningTest, ExactGrantsWhateverTheAccountHeldBefore) {
  struct Case {
    const char* name;
    bool ownDatabase;  // a database whose name needs quoting
    bool moduleLogs;
  };
  for (const Case& k :
       {Case{"suite database", false, false}, Case{"with z_module_logs", false, true},
        Case{"name with a hyphen", true, false}}) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<PosDatabase> own;
    if (k.ownDatabase) {
      // The hyphens make this name invalid as a bare identifier, so an unquoted use of it in a
      // GRANT is a syntax error. The process id keeps parallel runs apart.
      own = std::make_unique<PosDatabase>("trivo-host-" + std::to_string(::getpid()),
                                          PosDatabase::Schema::Pos);
      fParams.set(HostParamsFor(own->params()));
    } else {
      fParams.set(HostParamsFor(db().params()));
    }
    PosDatabase& target = own ? *own : db();
    target.exec("DROP TABLE IF EXISTS z_module_logs");
    if (k.moduleLogs) target.execFile(testsupport::fixturePath("z_module_logs.sql"));
    // The account starts with far too much: every global right, the right to pass rights on, and
    // table rights on s_items. Anything that survives the provisioning appears in SHOW GRANTS as
    // an additional or different line.
    db().exec(
        "DROP USER IF EXISTS 'waiterUser'@'%';"
        "CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old';"
        "GRANT ALL PRIVILEGES ON *.* TO 'waiterUser'@'%' WITH GRANT OPTION;"
        "GRANT INSERT, DELETE ON `" +
        target.name() + "`.s_items TO 'waiterUser'@'%'");
    // Has to be asked after the target's own table was dropped and before the provisioning. A
    // table of that name in another database also satisfies the account code's lookup, and the
    // grant on the target, which lacks the table, can then be reported as failed. In the hyphen
    // case the table left in the suite database by the case before makes this true.
    const bool moduleLogsElsewhere = !k.moduleLogs && ModuleLogsAnywhere();
    fLog.clear();

    Provision();

    std::string usage;
    const auto tables = TableGrants(Grants(), usage);
    EXPECT_EQ(tables, ExpectedGrants(target.name(), k.moduleLogs));
    // Only the start is compared, because the server may continue the line with the password's
    // hash.
    EXPECT_EQ(usage.rfind("GRANT USAGE ON *.* TO `waiterUser`@`%`", 0), 0u) << usage;
    EXPECT_EQ(usage.find("WITH GRANT OPTION"), std::string::npos);
    EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                            "DATABASE() AND table_name = 'd_order' AND column_name = "
                            "'waiter_guid'"),
              "1");
    // The log has to be empty only when no foreign z_module_logs can have caused a failing grant;
    // the grants themselves are compared in every case.
    if (!moduleLogsElsewhere) {
      for (const TLogLine& l : fLog) ADD_FAILURE() << l.operation << ": " << l.message;
    }
    // Removes the table that the second case left in the suite database, which had to stay there
    // until the third case was through.
    if (own) db().exec("DROP TABLE IF EXISTS z_module_logs");
  }
}

TEST_F(ProvisioningTest, StatementsReachTheServerAsWrittenAndInOrder) {
  // The sequence runs under an account of its own, so that the server's general log shows
  // exactly its statements, whatever other tests send meanwhile.
  db().exec(
      "DROP USER IF EXISTS 'trivo_prov'@'%';"
      "CREATE USER 'trivo_prov'@'%' IDENTIFIED BY 'prov-pw';"
      "GRANT ALL PRIVILEGES ON *.* TO 'trivo_prov'@'%' WITH GRANT OPTION");
  // Only the login changes; host, port and database stay those of the suite, so the statements
  // still act on db().
  THostParams p = fParams.current();
  p.FUserName = "trivo_prov";
  p.FUserPass = "prov-pw";
  fParams.set(p);
  const std::string on = " ON `" + db().name() + "`.";
  const std::string to = " TO 'waiterUser'@'%';";
  const std::string select = "GRANT SELECT", insertUpdate = "GRANT SELECT,INSERT,UPDATE",
                    insertDelete = "GRANT SELECT,INSERT,DELETE";
  // Written out here instead of taken from GrantStatements, so that a change of a privilege, a
  // table or the order there shows as a difference. The order is part of the expectation.
  const std::vector<std::pair<std::string, std::string>> kGrantTable = {
      {select, "s_employee"},
      {select, "s_objects"},
      {select, "t_menu_items"},
      {select, "c_base"},
      {insertUpdate, "d_order"},
      {insertDelete, "t_order"},
      {select, "d_changes"},
      {select, "s_location"},
      {select, "s_automated_point"},
      {select, "s_items"},
      {select, "t_employee_workplace"},
      {select, "t_object_design_link"},
      {insertDelete, "t_object_design_link"},
      {insertDelete, "r_print_order"},
      {select, "s_note"},
      {select, "d_stop_list"},
      {select, "s_discount"},
      {select, "t_discount_items"},
      {select, "t_discount_time"},
      {select, "t_discount_ap"},
      {select, "t_discount_clients"},
      {select, "s_clients"}};
  std::vector<std::string> grants;
  for (const auto& [privileges, table] : kGrantTable)
    grants.push_back(privileges + on + table + to);

  struct Case {
    const char* name;
    bool accountExists;
    bool moduleLogs;
    bool columnExists;  // d_order.waiter_guid is there before
  };
  // Between them the two cases take both branches of each condition: account there or not,
  // z_module_logs there or not, column missing or there.
  for (const Case& k : {Case{"existing account", true, false, false},
                        Case{"no account, z_module_logs, the column there", false, true, true}}) {
    SCOPED_TRACE(k.name);
    db().exec("DROP USER IF EXISTS 'waiterUser'@'%'");
    if (k.accountExists) db().exec("CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old'");
    db().exec(k.columnExists
                  ? "ALTER TABLE d_order ADD COLUMN IF NOT EXISTS waiter_guid VARCHAR(50)"
                  : "ALTER TABLE d_order DROP COLUMN IF EXISTS waiter_guid");
    db().exec("DROP TABLE IF EXISTS z_module_logs");
    if (k.moduleLogs) db().execFile(testsupport::fixturePath("z_module_logs.sql"));
    // With the output set to TABLE the log can be read back with a query. It is emptied before
    // logging is switched on, so entries of the previous case cannot be counted again.
    db().exec("SET GLOBAL log_output = 'TABLE'; TRUNCATE TABLE mysql.general_log");
    db().exec("SET GLOBAL general_log = 1");
    fLog.clear();

    Provision();

    // Switched off before the log is read and emptied, so that logging covers little more than the
    // provisioning itself.
    db().exec("SET GLOBAL general_log = 0");
    // In the log user_host begins with the login name followed by a bracket, which selects the
    // statements of trivo_prov and leaves out those the test sends through db(). Connect entries
    // are kept because they show which sessions were opened during the run.
    const std::vector<std::string> logged = db().rows(
        "SELECT thread_id, command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log "
        "WHERE command_type IN ('Connect', 'Query') AND user_host LIKE 'trivo_prov[%'");
    db().exec("TRUNCATE TABLE mysql.general_log");
    // The ring keeps its sessions: the sql_mode statement is the first statement of every
    // session opened here, and goes again after a session was reset; the rest are the
    // sequence's own.
    std::vector<std::string> sent;
    std::set<std::string> opened, started;
    for (const std::string& row : logged) {
      // A row holds its columns separated by bars. Only the first two bars are used for the split,
      // so a statement that contains a bar itself stays whole.
      const std::size_t bar = row.find('|'), bar2 = row.find('|', bar + 1);
      const std::string thread = row.substr(0, bar), command = row.substr(bar + 1, bar2 - bar - 1),
                        text = row.substr(bar2 + 1);
      if (command == "Connect") {
        opened.insert(thread);
        continue;
      }
      // The insertion succeeds only at a thread's first statement, so each session is checked
      // once. A session whose Connect entry is not in the log was opened earlier, and its first
      // statement here proves nothing.
      if (opened.count(thread) && started.insert(thread).second) {
        EXPECT_EQ(text, platform::db::kSessionInit) << "first statement of session " << thread;
      }
      if (text != platform::db::kSessionInit) sent.push_back(text);
    }

    // The existence check names no host, so an account at any host counts as existing.
    std::vector<std::string> expected = {
        "SELECT EXISTS(SELECT 1 FROM mysql.user WHERE user = 'waiterUser')"};
    // For an existing account the hosts are listed first, and then each one found loses its rights
    // and is dropped. Here that is the single host '%'.
    if (k.accountExists) {
      expected.push_back("SELECT host FROM mysql.user WHERE user = 'waiterUser'");
      expected.push_back("REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'waiterUser'@'%'");
      expected.push_back("DROP USER 'waiterUser'@'%'");
    }
    // Sent in both cases, even directly after the DROP USER above; without an account it does
    // nothing.
    expected.push_back("drop user if exists 'waiterUser'@'%';");
    // The password as an SQL string literal: its quote and backslash escaped.
    expected.push_back("CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'Wa\\'it\\\\er;pw\\\"14';");
    expected.insert(expected.end(), grants.begin(), grants.end());
    expected.push_back(
        "SELECT table_name FROM information_schema.tables WHERE table_name = 'z_module_logs' "
        "LIMIT 1");
    // The lookup before it covers all databases, but the grant names the host's own database.
    if (k.moduleLogs) expected.push_back(select + on + "z_module_logs" + to);
    // The column is looked up, and added with a plain ADD COLUMN (which MySQL has too) only when
    // it is missing.
    expected.push_back(
        "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
        "table_name = 'd_order' AND column_name = 'waiter_guid'");
    if (!k.columnExists)
      expected.push_back("ALTER TABLE d_order ADD COLUMN waiter_guid VARCHAR(50);");
    // The server keeps a statement without its closing semicolon.
    for (std::string& e : expected) {
      if (!e.empty() && e.back() == ';') e.pop_back();
    }
    EXPECT_EQ(sent, expected);
    for (const TLogLine& l : fLog) ADD_FAILURE() << l.operation << ": " << l.message;
  }
  db().exec("DROP TABLE IF EXISTS z_module_logs; DROP USER IF EXISTS 'trivo_prov'@'%'");
}

// A granted table that is missing, or stored in upper case on a server that compares names by
// case: the server check's one finding comes first, and the account's statements add no line of
// their own about it; every other grant is made.
TEST_F(ProvisioningTest, AnAbsentTableIsOneFindingBeforeTheStatements) {
  struct Case {
    const char* name;
    const char* change;
    bool needsCaseComparingServer;
    std::vector<std::string> absent;
  };
  // The value 0 means that the server stores table names as given and compares them by case. With
  // other values d_order would still find D_ORDER, and nothing would be absent.
  const bool byCase = db().scalar("SELECT @@lower_case_table_names") == "0";
  for (const Case& k : {Case{"missing",
                             "DROP TABLE s_note; DROP TABLE r_print_order",
                             false,
                             {"r_print_order", "s_note"}},
                        Case{"upper case",
                             "RENAME TABLE d_order TO D_ORDER, s_items TO S_ITEMS",
                             true,
                             {"d_order", "s_items"}}}) {
    SCOPED_TRACE(k.name);
    if (k.needsCaseComparingServer && !byCase) continue;  // the strict server has it
    // The change drops or renames tables that the other tests need, so it is made in a separate
    // database.
    PosDatabase own("trivo-absent-" + std::to_string(::getpid()), PosDatabase::Schema::Pos);
    own.exec(k.change);
    fParams.set(HostParamsFor(own.params()));
    fLog.clear();

    // Runs before the account steps, which is what puts its finding first; the single log line
    // expected below must come from it.
    fAccount.CheckServer();
    Provision();

    ASSERT_EQ(fLog.size(), 1u) << fLog.back().message;
    EXPECT_EQ(fLog[0].operation, host_texts::kOpCheckServer);
    std::vector<std::string> expected;
    for (const std::string& grant : ExpectedGrants(own.name(), false)) {
      bool absent = false;
      // The backticks make this a comparison of whole names, so an absent table removes only its
      // own grant from the expectation.
      for (const std::string& t : k.absent)
        absent = absent || grant.find("`" + t + "`") != std::string::npos;
      if (!absent) expected.push_back(grant);
    }
    std::string usage;
    EXPECT_EQ(TableGrants(Grants(), usage), expected);
  }
  fParams.set(HostParamsFor(db().params()));
}

TEST_F(ProvisioningTest, AccountLogsInOverTcpAndMayOnlyDoWhatItIsGranted) {
  Provision();
  // Stops here if provisioning reported anything, since a failed grant would make the permission
  // checks below misleading.
  ASSERT_TRUE(fLog.empty()) << fLog.front().message;

  platform::db::ConnectionParams waiter = db().params();
  waiter.user = "waiterUser";
  waiter.password = kWaiterPassword;
  platform::db::Connection connection(waiter);
  connection.open();
  platform::db::Query query(connection);
  query.setSql("SELECT COUNT(*) AS n, CURRENT_USER() AS who FROM s_items");
  query.execute();
  // CURRENT_USER() gives the account the server matched, with its host pattern, and not the
  // address the client came from. That shows the login used the '%' account.
  EXPECT_EQ(query.field("who").asString(), "waiterUser@%");
  // No row needs to match: the server checks the rights to update the column and to read id before
  // it looks for rows, so an accepted statement is proof enough.
  query.setSql("UPDATE d_order SET waiter_guid = 'x' WHERE id = -1");
  EXPECT_NO_THROW(query.execute());

  query.setSql("INSERT INTO s_items (id) VALUES (999999)");
  try {
    query.execute();
    ADD_FAILURE() << "the waiter account may insert into s_items";
  } catch (const platform::db::DbError& e) {
    EXPECT_EQ(e.serverErrno(), 1142u) << e.what();  // command denied for the table
  }
  // t_workplace is not among the granted tables, so even reading it must be refused.
  query.setSql("SELECT COUNT(*) FROM t_workplace");
  EXPECT_THROW(query.execute(), platform::db::DbError);
}

// Logs in as the waiter account from a given loopback source address; the server's answer.
struct TLoginResult {
  unsigned error = 0;  // 0: logged in
  std::string who;     // CURRENT_USER()
};
// Uses the client library directly in order to choose the source address. The addresses the tests
// pass are loopback ones, so the server must be reachable over loopback. A failed login is
// returned as an error number and does not fail the test here.
TLoginResult LoginFrom(const platform::db::ConnectionParams& aServer, const char* aSource) {
  TLoginResult result;
  // The handle is closed on both ways out, and only after the error number has been read from it.
  std::unique_ptr<MYSQL, decltype(&mysql_close)> handle(mysql_init(nullptr), &mysql_close);
  // The source address takes effect when the connection is made, so it must be set before
  // mysql_real_connect.
  mysql_optionsv(handle.get(), MYSQL_OPT_BIND, aSource);
  if (!mysql_real_connect(handle.get(), aServer.host.c_str(), "waiterUser", kWaiterPassword,
                          aServer.database.c_str(), aServer.port, nullptr, 0)) {
    result.error = mysql_errno(handle.get());
    return result;
  }
  if (mysql_query(handle.get(), "SELECT CURRENT_USER()") == 0) {
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> rows(mysql_store_result(handle.get()),
                                                                  &mysql_free_result);
    // A missing result or row leaves who empty, which the caller's comparison then reports.
    if (MYSQL_ROW row = rows ? mysql_fetch_row(rows.get()) : nullptr) result.who = row[0];
  }
  return result;
}

TEST_F(ProvisioningTest, AccountHostLimitsWhereTheAccountLogsInFrom) {
  platform::DeploymentSettings settings;
  settings.waiterAccountPassword = kWaiterPassword;
  settings.waiterAccountHost = "127.0.0.2";
  platform::DeploymentSettings::setCurrent(settings);
  db().exec("DROP USER IF EXISTS 'waiterUser'@'127.0.0.2'");
  // The accounts of earlier settings, with the same password: they must go, or the phones'
  // password would still log in from everywhere.
  const std::string literal = "'Wa\\'it\\\\er;pw\\\"14'";  // kWaiterPassword in SQL
  db().exec("CREATE USER IF NOT EXISTS 'waiterUser'@'%' IDENTIFIED BY " + literal +
            "; CREATE USER IF NOT EXISTS 'waiterUser'@'10.9.%' IDENTIFIED BY " + literal);

  Provision();
  // A second run finds its own account and replaces it.
  Provision();
  for (const TLogLine& l : fLog) ADD_FAILURE() << l.operation << ": " << l.message;

  EXPECT_EQ(db().rows("SELECT host FROM mysql.user WHERE user = 'waiterUser'"),
            std::vector<std::string>{"127.0.0.2"});
  std::vector<std::string> grants = db().rows("SHOW GRANTS FOR 'waiterUser'@'127.0.0.2'");
  // 17 read-only tables, 4 writable ones and the USAGE line make 22. The suite database has no
  // z_module_logs here, because SetUp dropped it.
  EXPECT_EQ(grants.size(), 22u);  // USAGE and one line per table
  for (const std::string& g : grants) {
    EXPECT_NE(g.find(" TO `waiterUser`@`127.0.0.2`"), std::string::npos) << g;
  }
  const TLoginResult inside = LoginFrom(db().params(), "127.0.0.2");
  EXPECT_EQ(inside.error, 0u);
  EXPECT_EQ(inside.who, "waiterUser@127.0.0.2");
  const TLoginResult outside = LoginFrom(db().params(), "127.0.0.3");
  EXPECT_NE(outside.error, 0u);  // the server knows no such account for that host
  EXPECT_TRUE(outside.who.empty());

  db().exec("DROP USER IF EXISTS 'waiterUser'@'127.0.0.2'");
  // The settings are shared by the whole process; this also removes the account host set above.
  SetWaiterPassword(kWaiterPassword);
}

TEST(GrantStatementsTest, AccountHostStandsBetweenQuotesOrNothingIsWritten) {
  EXPECT_EQ(TWaiterAccount::GrantStatement("SELECT", "posdb", "s_note", "192.168.1.%"),
            "GRANT SELECT ON `posdb`.s_note TO 'waiterUser'@'192.168.1.%';");
  EXPECT_EQ(TWaiterAccount::AccountName("%"), "'waiterUser'@'%'");
  // An empty host and any host with a quote or a backslash are refused with an exception. The host
  // stands inside a quoted literal, where such a character could end the literal or change what
  // follows it.
  for (const char* host : {"", "%'; DROP USER root; --", "x' IDENTIFIED BY 'y", "a\\"}) {
    EXPECT_THROW(TWaiterAccount::AccountName(host), std::invalid_argument) << host;
  }
}

TEST_F(ProvisioningTest, NoConfiguredPasswordCreatesNoAccount) {
  SetWaiterPassword("");
  db().exec("CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old'");

  Provision();

  EXPECT_TRUE(Grants().empty());  // the old account is gone and none is created
  const auto lines = LinesOf(host_texts::kOpGrant);
  ASSERT_EQ(lines.size(), 1u);
  // The message has to name the setting to fill in, since this one line is all that is reported.
  EXPECT_NE(lines[0].message.find("WaiterAccountPassword"), std::string::npos);
  EXPECT_EQ(fLog.size(), 1u);
  // The phones' column is still added.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                        "DATABASE() AND table_name = 'd_order' AND column_name = 'waiter_guid'"),
            "1");
}

// An empty password for the host's own login is treated as "not configured": the connection is
// refused without a report, an existing account keeps its rights and the table stays unchanged.
TEST_F(ProvisioningTest, EmptyHostPasswordDoesNothing) {
  db().exec(
      "CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old';"
      "GRANT INSERT ON `" +
      db().name() + "`.s_items TO 'waiterUser'@'%'");
  const auto before = Grants();
  THostParams p = HostParamsFor(db().params());
  p.FUserPass = "";
  fParams.set(p);

  EXPECT_FALSE(fAccount.ConnectDatabase(p.Fhost, p.FDBName, p.FUserName, p.FUserPass, p.FPort));
  Provision();

  EXPECT_EQ(Grants(), before);
  EXPECT_TRUE(fLog.empty());
  // SetUp removed the column, so 0 shows that the schema step did not run either.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                        "DATABASE() AND table_name = 'd_order' AND column_name = 'waiter_guid'"),
            "0");
}

// A second ConnectDatabase with the same parameters must give con1 a new session while con4 and
// the push connection keep theirs. Those three stand for the reopened and the untouched groups.
TEST_F(ProvisioningTest, ConnectionsAreConfiguredAndOnlyTheFirstThreeReopened) {
  const THostParams p = fParams.current();
  ASSERT_TRUE(fAccount.ConnectDatabase(p.Fhost, p.FDBName, p.FUserName, p.FUserPass, p.FPort));
  for (int n = 1; n <= 20; ++n) {
    EXPECT_TRUE(fDM.con(n).connected()) << "con" << n;
    EXPECT_EQ(fDM.con(n).params().database, db().name());
  }
  EXPECT_TRUE(fDM.ConPush.connected());
  // The server gives each session its own id, so comparing ids tells a reopened connection from
  // one that stayed open, which connected() alone cannot show.
  auto sessionOf = [](platform::db::Connection& aConnection) {
    platform::db::Query q(aConnection);
    q.setSql("SELECT CONNECTION_ID() AS id");
    q.execute();
    return q.field("id").asInteger();
  };
  const auto con1 = sessionOf(fDM.con(1));
  const auto con4 = sessionOf(fDM.con(4));
  const auto push = sessionOf(fDM.ConPush);

  ASSERT_TRUE(fAccount.ConnectDatabase(p.Fhost, p.FDBName, p.FUserName, p.FUserPass, p.FPort));
  EXPECT_NE(sessionOf(fDM.con(1)), con1);
  EXPECT_EQ(sessionOf(fDM.con(4)), con4);
  EXPECT_EQ(sessionOf(fDM.ConPush), push);
  EXPECT_TRUE(fLog.empty());
}

TEST_F(ProvisioningTest, ConnectionFailureIsOneLineAndNoAccountWork) {
  db().exec("CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old'");
  const auto before = Grants();
  THostParams p = fParams.current();
  p.FUserPass = "wrong password";
  fParams.set(p);

  Provision();

  // Drop and create each try to connect once; nothing else runs.
  const auto lines = LinesOf(host_texts::kOpConnect);
  // The drop returns false when it cannot connect, so the creation runs as well and makes its own
  // attempt: one line from each.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(fLog.size(), lines.size());
  for (const TLogLine& l : lines) {
    EXPECT_EQ(l.message.find("wrong password"), std::string::npos) << l.message;
  }
  EXPECT_EQ(Grants(), before);
}

// The host's login may do everything inside its database but may neither manage accounts nor pass
// rights on. Each refused statement is reported and the sequence goes on, so the old account
// survives untouched while the column is still added.
TEST_F(ProvisioningTest, HostAccountWithoutAccountRightsLogsEachStatement) {
  const std::string logRoot =
      ::testing::TempDir() + "trivo-host-logs-" + std::to_string(::getpid());
  std::filesystem::create_directories(logRoot + "/Kestrova_logs");
  ::setenv("XDG_DOWNLOAD_DIR", logRoot.c_str(), 1);
  // Makes the log look for its folder again. Without it, a folder found by an earlier test would
  // go on being used and the file read below would not get the line.
  SetLogRootLookup({});  // the log looks its folder up once: it has moved
  db().exec(
      "DROP USER IF EXISTS 'trivo_limited'@'%';"
      "CREATE USER 'trivo_limited'@'%' IDENTIFIED BY 'limited-pw';"
      "GRANT ALL PRIVILEGES ON `" +
      db().name() +
      "`.* TO 'trivo_limited'@'%';"
      "CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old';"
      "GRANT INSERT ON `" +
      db().name() + "`.s_items TO 'waiterUser'@'%'");
  // Taken before the provisioning, so that the comparison afterwards shows that neither the drop
  // nor a grant had any effect.
  const auto before = Grants();
  THostParams p = fParams.current();
  p.FUserName = "trivo_limited";
  p.FUserPass = "limited-pw";
  fParams.set(p);

  Provision();

  // drop user if exists, CREATE USER and the 22 grants each fail on their own; the column is added.
  const auto lines = LinesOf(host_texts::kOpGrant);
  // One drop, one CREATE USER and 22 grants make 24. Fewer lines would mean that the sequence
  // stopped at a failure.
  EXPECT_EQ(lines.size(), 24u);
  EXPECT_EQ(fLog.size(), lines.size());
  for (const TLogLine& l : lines) {
    EXPECT_EQ(l.message.find("Wa'it"), std::string::npos) << l.message;
  }
  EXPECT_EQ(Grants(), before);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                        "DATABASE() AND table_name = 'd_order' AND column_name = 'waiter_guid'"),
            "1");
  // The existence check could not read mysql.user: one line in the log file.
  std::ifstream file(logRoot + "/Kestrova_logs/trivoDesk.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find(": Ошибка: "), std::string::npos) << text.str();
  db().exec("DROP USER IF EXISTS 'trivo_limited'@'%'");
  ::unsetenv("XDG_DOWNLOAD_DIR");
  // Comes after the variable is unset, so that later tests look the folder up afresh and do not
  // write to the one deleted next.
  SetLogRootLookup({});
  std::filesystem::remove_all(logRoot);
}

}  // namespace
