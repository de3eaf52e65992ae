// The rights of the host's database account: what SHOW GRANTS' lines give, the README's list as
// the code writes it, and the proof against the real server, right by right, with the GRANT that
// mends each missing one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ReadmeRights.h"
#include "host/ServiceRights.h"
#include "platform/Database.h"
#include "support/DbTestEnv.h"

namespace {

std::string Name(const TServiceRight& aRight) {
  switch (aRight.fScope) {
    case TRightScope::Server:
      return aRight.fPrivilege + "@*.*";
    case TRightScope::UserTable:
      return aRight.fPrivilege + "@mysql.user";
    case TRightScope::Database:
      break;
  }
  return aRight.fPrivilege + "@db";
}

std::vector<std::string> Names(const std::vector<TServiceRight>& aRights) {
  std::vector<std::string> names;
  for (const TServiceRight& r : aRights) names.push_back(Name(r));
  return names;
}

std::vector<std::string> AllNames() { return Names(ServiceRights()); }

// Pins the order as well as the content. The tests below pick rights by position in this list, and
// the server test pairs its REVOKE statements with it in the same way.
TEST(ServiceRights, EveryPrivilegeTheGrantsHandOnAndWhatTheStartUpRuns) {
  EXPECT_EQ(AllNames(),
            (std::vector<std::string>{"CREATE USER@*.*", "CONNECTION ADMIN@*.*",
                                      "SELECT@mysql.user", "SELECT@db", "INSERT@db", "UPDATE@db",
                                      "DELETE@db", "ALTER@db", "GRANT OPTION@db"}));
}

// Each case parses its lines into grants, then asks for every service right in turn whether those
// grants hold it for the case's database.
TEST(ServiceRights, WhatShowGrantsLinesGive) {
  const std::string to = " TO `trivodesk`@`%`";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string database;
    bool ignoreCase;
    std::vector<std::string> held;  // rights without a form of their own are all that matter,
                                    // but every right is read the same way
  };
  // The doubled backslash in a literal is a single one in the grant line: `pos\_a` covers only a
  // database named pos_a and so gives nothing for posxa, while `po_` covers pos. A column list
  // keeps a privilege from counting: SELECT (`id`), UPDATE on the database yields UPDATE@db alone.
  const std::vector<Case> cases = {
      {"the README's list, as MariaDB shows it",
       {"GRANT CREATE USER, CONNECTION ADMIN ON *.*" + to +
            " IDENTIFIED BY PASSWORD '*D821809F681A40A6E379B50D0463EFAE20BDD122'",
        "GRANT SELECT, INSERT, UPDATE, DELETE, ALTER ON `pos`.*" + to + " WITH GRANT OPTION",
        "GRANT SELECT ON `mysql`.`user`" + to},
       "pos",
       false,
       AllNames()},
      {"everything on the server",
       {"GRANT ALL PRIVILEGES ON *.* TO `root`@`localhost` WITH GRANT OPTION"},
       "pos",
       false,
       AllNames()},
      {"all on the database, no grant option",
       {"GRANT USAGE ON *.*" + to, "GRANT ALL PRIVILEGES ON `pos`.*" + to},
       "pos",
       false,
       {"SELECT@db", "INSERT@db", "UPDATE@db", "DELETE@db", "ALTER@db"}},
      {"MySQL's names of the dynamic privileges",
       {"GRANT CREATE USER ON *.*" + to,
        "GRANT CONNECTION_ADMIN,SYSTEM_VARIABLES_ADMIN ON *.*" + to},
       "pos",
       false,
       {"CREATE USER@*.*", "CONNECTION ADMIN@*.*"}},
      {"a role's grants count, the role's own line does not",
       {"GRANT `rr`" + to, "GRANT SELECT ON `mysql`.* TO `rr`",
        "SET DEFAULT ROLE `rr` FOR `x`@`%`"},
       "pos",
       false,
       {"SELECT@mysql.user"}},
      {"grants on single tables and columns are not the database's",
       {"GRANT ALTER ON `pos`.`d_order`" + to,
        "GRANT INSERT (`id`), SELECT ON `pos`.`t_order`" + to,
        "GRANT SELECT (`host`) ON `mysql`.`user`" + to},
       "pos",
       false,
       {}},
      {"a column grant beside a database grant",
       {"GRANT SELECT (`id`), UPDATE ON `pos`.*" + to},
       "pos",
       false,
       {"UPDATE@db"}},
      {"an unescaped _ of the grant's name stands for any character",
       {"GRANT SELECT ON `po_`.*" + to},
       "pos",
       false,
       {"SELECT@db"}},
      {"an escaped _ stands for itself", {"GRANT SELECT ON `pos\\_a`.*" + to}, "posxa", false, {}},
      {"% stands for any run", {"GRANT DELETE ON `p%`.*" + to}, "pos_main", false, {"DELETE@db"}},
      {"another database", {"GRANT ALL PRIVILEGES ON `pos2`.*" + to}, "pos", false, {}},
      {"letter case on a server that ignores it",
       {"GRANT ALTER ON `POS`.*" + to},
       "pos",
       true,
       {"ALTER@db"}},
      {"letter case on a server that compares it",
       {"GRANT ALTER ON `POS`.*" + to},
       "pos",
       false,
       {}},
      {"a quoted name holding the keywords",
       {"GRANT SELECT ON `a ON b TO c`.*" + to + " WITH GRANT OPTION"},
       "a ON b TO c",
       false,
       {"SELECT@db", "GRANT OPTION@db"}},
      {"routines and proxies grant nothing here",
       {"GRANT EXECUTE ON PROCEDURE `pos`.`p`" + to, "GRANT PROXY ON ''@'%'" + to},
       "pos",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TGrantLine> grants;
    for (const std::string& line : c.lines) {
      TGrantLine grant;
      // A line that the parser turns down is left out and the case goes on, so what it contributes
      // shows only in the held rights.
      if (ParseGrantLine(line, grant)) grants.push_back(grant);
    }
    std::vector<std::string> held;
    // The walk follows the order of ServiceRights(), so a case must list its expected rights in
    // that order too.
    for (const TServiceRight& right : ServiceRights()) {
      if (GrantsHold(grants, right, c.database, c.ignoreCase)) held.push_back(Name(right));
    }
    EXPECT_EQ(held, c.held);
  }
}

// The README's statements are the ones the code writes for an account that has none of them.
TEST(ServiceRights, TheReadmeListsWhatTheCodeNeeds) {
  // Both sides use the same database and account, so a difference lies in the privileges, their
  // grouping, their order or the wording.
  EXPECT_EQ(hosttest::ReadmeRights(), GrantStatementsFor(ServiceRights(), hosttest::kReadmeDatabase,
                                                         hosttest::kReadmeAccount));
}

TEST(ServiceRights, OneGrantPerScopeForWhatIsMissing) {
  const auto& all = ServiceRights();
  // Takes positions in ServiceRights(), counted from 0: 2 is SELECT on mysql.user, 4 is INSERT, 7
  // is ALTER and 8 is GRANT OPTION. The backtick in the database name has to come out doubled
  // inside the quoted name, while the account is passed already quoted.
  const auto only = [&](std::vector<std::size_t> aIndexes) {
    std::vector<TServiceRight> rights;
    for (std::size_t i : aIndexes) rights.push_back(all[i]);
    return GrantStatementsFor(rights, "my`db", "'u'@'%'");
  };
  EXPECT_EQ(only({7}), std::vector<std::string>{"GRANT ALTER ON `my``db`.* TO 'u'@'%';"});
  // The grant option is written as a closing clause, not as a privilege in the list. When it alone
  // is missing, USAGE, which gives no right itself, fills the list that GRANT requires.
  EXPECT_EQ(only({8}),
            std::vector<std::string>{"GRANT USAGE ON `my``db`.* TO 'u'@'%' WITH GRANT OPTION;"});
  // Rights 4 and 8 share the database scope and become one statement. INSERT already fills the
  // privilege list, so no USAGE appears.
  EXPECT_EQ(only({2, 4, 8}),
            (std::vector<std::string>{"GRANT SELECT ON mysql.user TO 'u'@'%';",
                                      "GRANT INSERT ON `my``db`.* TO 'u'@'%' WITH GRANT OPTION;"}));
  // With the last argument true the statement uses MySQL's privilege names: CONNECTION ADMIN is
  // asked for as SYSTEM_VARIABLES_ADMIN.
  EXPECT_EQ(GrantStatementsFor({all[1]}, "pos", "'u'@'%'", true),
            std::vector<std::string>{"GRANT SYSTEM_VARIABLES_ADMIN ON *.* TO 'u'@'%';"});
}

// Against the server: an account with exactly the README's list has every right; without any one
// of them it lacks exactly that one, and the GRANT written for it mends it.
TEST(ServiceRights, EachRightIsProvedByTheServer) {
  // The process id keeps the database and the account of parallel runs apart on one server.
  testsupport::PosDatabase pos("trivo_rights_" + std::to_string(::getpid()));
  const std::string user = "trivo_rights_" + std::to_string(::getpid());
  const std::string account = "'" + user + "'@'%'";
  // Entry i must take away exactly ServiceRights()[i]; the account is appended when the statement
  // runs.
  const std::vector<std::string> revokes = {
      "REVOKE CREATE USER ON *.* FROM ",
      "REVOKE CONNECTION ADMIN ON *.* FROM ",
      "REVOKE SELECT ON mysql.user FROM ",
      "REVOKE SELECT ON `" + pos.name() + "`.* FROM ",
      "REVOKE INSERT ON `" + pos.name() + "`.* FROM ",
      "REVOKE UPDATE ON `" + pos.name() + "`.* FROM ",
      "REVOKE DELETE ON `" + pos.name() + "`.* FROM ",
      "REVOKE ALTER ON `" + pos.name() + "`.* FROM ",
      "REVOKE GRANT OPTION ON `" + pos.name() + "`.* FROM ",
  };
  // Stops before the loop if a right has no REVOKE here, and keeps the index into ServiceRights()
  // in range.
  ASSERT_EQ(revokes.size(), ServiceRights().size());
  // Logs in anew as the tested account on each call, because the server applies changed global
  // privileges only to new connections. The password must match the one in CREATE USER below.
  const auto prove = [&] {
    platform::db::ConnectionParams params = pos.params();
    params.user = user;
    params.password = "rights-Pw-9";
    platform::db::Connection connection(params);
    return ProveServiceRights(connection, pos.name());
  };
  for (std::size_t i = 0; i < revokes.size(); ++i) {
    const TServiceRight& right = ServiceRights()[i];
    SCOPED_TRACE(Name(right));
    // Starting each round with a new account keeps grants from the previous round from hiding the
    // right now taken away.
    pos.exec("DROP USER IF EXISTS " + account + "; CREATE USER " + account +
             " IDENTIFIED BY 'rights-Pw-9'");
    for (const std::string& grant : hosttest::ReadmeRights(account, pos.name())) pos.exec(grant);
    if (i == 0) {
      EXPECT_TRUE(prove().fMissing.empty()) << "with the README's list";
    }

    pos.exec(revokes[i] + account);
    const TRightsProof lacking = prove();
    // The grantee found by the proof must have the quoted 'user'@'host' form, since it goes
    // straight into the GRANT statements below.
    EXPECT_EQ(lacking.fGrantee, account);
    EXPECT_EQ(Names(lacking.fMissing), std::vector<std::string>{Name(right)});
    // The statements are built only from what the proof returned, including which server's
    // privilege names to use, and run through pos rather than the tested account.
    for (const std::string& grant :
         GrantStatementsFor(lacking.fMissing, pos.name(), lacking.fGrantee, lacking.fMySql)) {
      pos.exec(grant);
    }
    EXPECT_TRUE(prove().fMissing.empty());
  }
  // An account belongs to the server, not to the test database, so it needs its own DROP.
  pos.exec("DROP USER IF EXISTS " + account);
}

}  // namespace
