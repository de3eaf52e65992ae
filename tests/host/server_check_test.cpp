// The database server check against the real test server: a sound server gives nothing; each
// reason a server cannot serve gives one finding that names what is wrong and what to do, and
// never a password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ReadmeRights.h"
#include "host/ServerCheck.h"
#include "support/DbTestEnv.h"

using testsupport::PosDatabase;

namespace {

// Joins the findings as FormatFinding prints them, one per line, and gives an empty string for
// none. The password checks search this whole text, so a secret in the advice is caught as well as
// one in fText.
std::string Describe(const std::vector<TServerFinding>& aFindings) {
  std::string out;
  for (const TServerFinding& f : aFindings) out += FormatFinding(f) + "\n";
  return out;
}

bool Contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

class ServerCheckTest : public ::testing::Test {
 protected:
  // The process id keeps the databases and the ed25519 account of test processes running side by
  // side on one server apart.
  static std::string Suffix() { return std::to_string(::getpid()); }
  // Reads the server variable through a probe database made without a schema. Only the value 0
  // makes table names differ by case; with 1 or 2 the server treats C_BASE and c_base as one name.
  bool ComparesByCase() {
    PosDatabase probe("trivo_check_probe_" + Suffix(), PosDatabase::Schema::None);
    return probe.scalar("SELECT @@lower_case_table_names") == "0";
  }
};

TEST_F(ServerCheckTest, TablesOfTheSchema) {
  struct Case {
    const char* name;
    const char* change;  // run on a fresh full schema
    bool needsCaseComparingServer;
    std::vector<TServerProblem> problems;
    std::vector<std::string> mentions;  // in the finding's line, in this order
    std::vector<std::string> tables;    // the findings' tables, lower case, in their order
  };
  const Case cases[] = {
      {"the full schema", "", false, {}, {}, {}},
      {"tables missing",
       "DROP TABLE t_waiter_devices; DROP TABLE s_config",
       false,
       {TServerProblem::MissingTables},
       {"нет таблиц POS: s_config, t_waiter_devices.", "Что сделать: "},
       {"s_config", "t_waiter_devices"}},
      {"tables in upper case",
       "RENAME TABLE c_base TO C_BASE; RENAME TABLE s_items TO S_Items",
       true,
       {TServerProblem::TableNameCase},
       {"lower_case_table_names=0", "C_BASE, S_Items",
        "Что сделать: ", "одной командой: RENAME TABLE `C_BASE` TO c_base, `S_Items` TO s_items;"},
       {"c_base", "s_items"}},
      {"a table in upper case and one missing",
       "RENAME TABLE d_order TO D_ORDER; DROP TABLE r_print_order",
       true,
       {TServerProblem::TableNameCase, TServerProblem::MissingTables},
       {"D_ORDER", "нет таблиц POS: r_print_order."},
       {"d_order", "r_print_order"}},
  };
  const bool byCase = ComparesByCase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsCaseComparingServer && !byCase) continue;  // the matrix's second server has it
    PosDatabase pos("trivo_check_" + Suffix());
    if (*c.change) pos.exec(c.change);
    const auto findings = CheckDatabaseServer(pos.params());
    std::vector<TServerProblem> problems;
    std::vector<std::string> tables;
    for (const TServerFinding& f : findings) {
      problems.push_back(f.fProblem);
      tables.insert(tables.end(), f.fTables.begin(), f.fTables.end());
    }
    EXPECT_EQ(problems, c.problems) << Describe(findings);
    EXPECT_EQ(tables, c.tables);
    const std::string line = Describe(findings);
    std::size_t at = 0;
    for (const std::string& m : c.mentions) {
      at = line.find(m, at);
      ASSERT_NE(at, std::string::npos) << m << "\n" << line;
    }
  }
}

// The start-up's check of the host account's rights: nothing when it has the README's list, one
// finding with the GRANT when it lacks a right.
TEST_F(ServerCheckTest, RightsTheStartUpNeeds) {
  PosDatabase pos("trivo_check_" + Suffix());
  const std::string user = "trivo_check_rights_" + Suffix();
  const std::string account = "'" + user + "'@'%'";
  pos.exec("DROP USER IF EXISTS " + account + "; CREATE USER " + account +
           " IDENTIFIED BY 'check-Rights-7'");
  for (const std::string& grant : hosttest::ReadmeRights(account, pos.name())) pos.exec(grant);
  platform::db::ConnectionParams params = pos.params();
  params.user = user;
  params.password = "check-Rights-7";
  EXPECT_EQ(Describe(CheckDatabaseServer(params, {}, TServerCheckRights::Check)), "");

  pos.exec("REVOKE ALTER ON `" + pos.name() + "`.* FROM " + account);
  const auto findings = CheckDatabaseServer(params, {}, TServerCheckRights::Check);
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].fProblem, TServerProblem::Rights);
  EXPECT_TRUE(Contains(findings[0].fText, "ALTER (`" + pos.name() + "`.*)")) << findings[0].fText;
  EXPECT_EQ(findings[0].fAction, "Выполните от имени администратора сервера БД: GRANT ALTER ON `" +
                                     pos.name() + "`.* TO " + account + ";");
  // Without the rights step the same account is sound.
  EXPECT_EQ(Describe(CheckDatabaseServer(params)), "");
  pos.exec("DROP USER IF EXISTS " + account);
}

TEST_F(ServerCheckTest, AccountThatCannotConnect) {
  PosDatabase pos("trivo_check_" + Suffix());
  // Only the password differs from a working set of parameters, so the refusal can come from
  // nothing else.
  platform::db::ConnectionParams wrong = pos.params();
  wrong.password = "not-the-Password-42";
  const auto findings = CheckDatabaseServer(wrong, "waiter-Secret-14");
  // Must hold before findings[0] is read. It also shows that a refused host account gives one
  // finding, with no second one for the phones' password passed along.
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].fProblem, TServerProblem::Unreachable);
  EXPECT_TRUE(Contains(findings[0].fText, wrong.user)) << findings[0].fText;
  EXPECT_FALSE(Contains(Describe(findings), wrong.password));
  EXPECT_FALSE(Contains(Describe(findings), "waiter-Secret-14"));
}

// An account whose authentication plugin the client cannot load: ed25519 accounts with the
// client's plugin folder pointed at an empty one.
TEST_F(ServerCheckTest, AuthenticationPluginTheClientCannotUse) {
  PosDatabase pos("trivo_check_" + Suffix());
  // INSTALL SONAME fails for a plugin that is already loaded, so it runs only when the server does
  // not list ed25519.
  if (pos.scalar("SELECT COUNT(*) FROM information_schema.plugins WHERE plugin_name = 'ed25519'") ==
      "0") {
    pos.exec("INSTALL SONAME 'auth_ed25519'");
  }
  const std::string user = "trivo_ed_" + Suffix();
  // The account gets full rights on the test database, which leaves its authentication plugin as
  // the only reason for a refusal.
  pos.exec("DROP USER IF EXISTS '" + user + "'@'%'; CREATE USER '" + user +
           "'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('ed-Secret-25519'); GRANT ALL ON `" +
           pos.name() + "`.* TO '" + user + "'@'%'");
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("trivo-no-plugins-" + Suffix());
  std::filesystem::create_directories(empty);
  ::setenv("MARIADB_PLUGIN_DIR", empty.c_str(), 1);

  platform::db::ConnectionParams account = pos.params();
  account.user = user;
  account.password = "ed-Secret-25519";
  auto findings = CheckDatabaseServer(account);
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].fProblem, TServerProblem::AuthPlugin);
  EXPECT_TRUE(Contains(findings[0].fText, user)) << findings[0].fText;
  EXPECT_TRUE(Contains(findings[0].fAction, "ALTER USER '" + user + "'")) << findings[0].fAction;
  EXPECT_FALSE(Contains(Describe(findings), account.password));

  // The phones' account: the host's account is sound, waiterUser is the one refused.
  pos.exec(
      "DROP USER IF EXISTS 'waiterUser'@'%'; CREATE USER 'waiterUser'@'%' IDENTIFIED VIA ed25519 "
      "USING PASSWORD('waiter-Secret-14')");
  // The variable still points at the empty folder here. It is unset, and the accounts and folder
  // removed, before the assertions below, since a failed ASSERT_EQ returns at once and would skip
  // that work.
  findings = CheckDatabaseServer(pos.params(), "waiter-Secret-14");
  ::unsetenv("MARIADB_PLUGIN_DIR");
  pos.exec("DROP USER IF EXISTS 'waiterUser'@'%'; DROP USER IF EXISTS '" + user + "'@'%'");
  std::filesystem::remove_all(empty);
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].fProblem, TServerProblem::AuthPlugin);
  EXPECT_TRUE(Contains(findings[0].fText, "waiterUser")) << findings[0].fText;
  EXPECT_TRUE(Contains(findings[0].fAction, "mysql_native_password")) << findings[0].fAction;
  EXPECT_FALSE(Contains(Describe(findings), "waiter-Secret-14"));
}

}  // namespace
