// The database layer against the real test server: parameters, binding, reads and text forms,
// and errors that only show when the result is stored.
#include "platform/Database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Regional.h"
#include "support/DbTestEnv.h"

using platform::Regional;
using platform::db::Connection;
using platform::db::DbError;
using platform::db::ParamNotFound;
using platform::db::Query;

namespace {

// Fixture for the tests that need a server. Each test gets its own Connection, which is configured
// but not opened; the first execute() of a Query built on it opens the session. db() from the base
// class is a second way to the same server, used to prepare rows and to check what was stored
// without going through the code under test.
class DatabaseTest : public testsupport::PosDbTest {
 protected:
  // The tests count on probe being empty with its counter at the start: one expects lastInsertId()
  // to be 1, another a count(*) of 1. IF NOT EXISTS creates the table but does not empty one that
  // is already there.
  void SetUp() override {
    PosDbTest::SetUp();
    connection.configure(db().params());
    db().exec(
        "CREATE TABLE IF NOT EXISTS probe (id INT AUTO_INCREMENT PRIMARY KEY, txt VARCHAR(200), "
        "num DECIMAL(12,2), dbl DOUBLE, flag TINYINT, at DATETIME, d DATE, t TIME, "
        "n INT)");
  }
  Connection connection;
};

TEST_F(DatabaseTest, FindsParametersOutsideLiteralsIdentifiersAndComments) {
  struct Case {
    const char* sql;
    std::vector<std::string> params;
  };
  // Names differing only in case are one parameter under its first spelling, so :a, :b, :A, :b
  // gives a, b. A doubled quote or a backslash before a quote keeps the literal open, which hides
  // the :no after it. The -- and # comments end at the newline, so :yes on the next line counts
  // again. In := no name follows the colon, so it starts no parameter.
  const Case cases[] = {
      {"select :a, :b, :A from t where x = :b", {"a", "b"}},
      {"select 'Счет на: ' , :id", {"id"}},
      {"select 'it''s :no', \"dq :no\", `col:no`, :yes", {"yes"}},
      {"select 'esc\\' :no', :yes", {"yes"}},
      {"select 1 -- :no\n, :yes # :no\n, /* :no */ :last", {"yes", "last"}},
      {"select @v := 1, '12:30:00', :p_1", {"p_1"}},
  };
  // One Query takes all the statements in turn, so setSql() must also drop the names found in the
  // previous one.
  Query q(connection);
  for (const Case& c : cases) {
    q.setSql(c.sql);
    EXPECT_EQ(q.paramNames(), c.params) << c.sql;
  }
}

TEST_F(DatabaseTest, RepeatedNameIsOneParameterAndUnboundIsNull) {
  Query q(connection);
  // The one value bound as V must fill both places of :v, since binding ignores case. :w is left
  // unbound on purpose: it goes out as NULL, so "is null" yields 1.
  q.setSql("select :v as a, :v as b, :w is null as unbound");
  q.bindText("V", "x");
  q.execute();
  ASSERT_EQ(q.recordCount(), 1u);
  EXPECT_EQ(q.field("a").asString(), "x");
  EXPECT_EQ(q.field("B").asString(), "x");
  EXPECT_EQ(q.field("unbound").asInteger(), 1);
  EXPECT_THROW(q.bindText("nosuch", "1"), ParamNotFound);
  // Unlike binding and field lookup, findParamExact() tells upper from lower case.
  EXPECT_TRUE(q.findParamExact("v").has_value());
  EXPECT_FALSE(q.findParamExact("V").has_value());
}

TEST_F(DatabaseTest, BoundTextCannotChangeTheStatement) {
  // Each piece could end or alter a badly quoted literal: a closing quote, a comment marker, a
  // backslash before a quote, the other two quote characters and :n, which looks like a parameter.
  // The \\0 is a backslash and a zero in the SQL text, not a NUL byte, and the last letter takes
  // more than one byte in UTF-8.
  const std::string evil = "x'); DROP TABLE probe; -- \\' \" ` :n \\0 Ж";
  Query q(connection);
  q.setSql("insert into probe (txt) values (:t)");
  q.bindText("t", evil);
  q.execute();
  // A count of 1 shows that the table survived and exactly one row went in; the next check wants
  // the text back unchanged.
  EXPECT_EQ(db().scalar("select count(*) from probe"), "1");
  EXPECT_EQ(db().scalar("select txt from probe"), evil);
}

TEST_F(DatabaseTest, TypedBindingsReachTheServerCanonically) {
  Query q(connection);
  q.setSql("insert into probe (txt, num, dbl, at, n) values (:t, :num, :dbl, :at, :n)");
  q.bindText("t", "text");
  q.bindFloat("num", 1234.5);
  q.bindFloat("dbl", -0.125);
  // The fields run year, month, day, hour, minute, second, as the stored 2026-12-31 23:59:58
  // shows.
  q.bindDateTime("at", {2026, 12, 31, 23, 59, 58});
  q.bindInteger("n", -7);
  q.execute();
  EXPECT_EQ(connection.lastInsertId(), 1u);
  // The values are read back through db(), so a mistake in the reading side of Query cannot hide
  // one in binding. 1234.5 returns as 1234.50 because the column keeps two decimals.
  EXPECT_EQ(db().rows("select txt, num, dbl, at, n from probe"),
            std::vector<std::string>{"text|1234.50|-0.125|2026-12-31 23:59:58|-7"});
}

TEST_F(DatabaseTest, IntegerReads) {
  // The num values sit exactly between two integers, where rounding rules differ: 2.5 gives 2, 3.5
  // gives 4 and -2.5 gives -2. Rounding halves away from zero would give 3, 4 and -3. The txt
  // values try a plain number, a leading blank, no digits and digits with a tail.
  db().exec(
      "insert into probe (id, txt, num, n) values (1, '42', 2.5, -1), (2, ' 7', 3.5, NULL), "
      "(3, 'abc', -2.5, 0), (4, '12abc', 0, 0)");
  Query q(connection);
  q.setSql("select txt, num, n from probe order by id");
  q.execute();
  EXPECT_EQ(q.field("txt").asInteger(), 42);
  EXPECT_EQ(q.field("num").asInteger(), 2);  // half to even
  EXPECT_EQ(q.field("n").asInteger(), -1);
  // execute() already stands on the first row, so next() is called only to reach the second.
  q.next();
  EXPECT_EQ(q.field("txt").asInteger(), 7);
  EXPECT_EQ(q.field("num").asInteger(), 4);
  EXPECT_EQ(q.field("n").asInteger(), 0);  // NULL in a numeric column
  EXPECT_TRUE(q.field("n").isNull());
  q.next();
  EXPECT_THROW(q.field("txt").asInteger(), DbError);
  EXPECT_EQ(q.field("num").asInteger(), -2);
  q.next();
  // Digits followed by more text are not a number: never 12.
  EXPECT_THROW(q.field("txt").asInteger(), DbError);
  // This steps past the fourth and last row. From here eof() holds, and asking for a field throws
  // instead of returning the last row's value.
  q.next();
  EXPECT_TRUE(q.eof());
  EXPECT_THROW(q.field("txt"), DbError);
}

TEST_F(DatabaseTest, TextFormFollowsTheRegionalSettings) {
  db().exec(
      "insert into probe (txt, num, dbl, flag, at, d, t, n) values "
      "('Борщ', 1234.50, 0.1, 1, '2026-03-07 09:05:04', '2026-03-07', '18:30:00', 12)");
  Query q(connection);
  q.setSql(
      "select txt, num, dbl, flag, at, d, t, n, null as nothing, 3 * 1.5 as calc, "
      "cast(-0.00 as decimal(5,2)) as negzero, cast(0.00001 as decimal(9,6)) as tiny, "
      "cast(1e-5 as double) as exp, 1e300 as huge, "
      "cast('-12345678901234.5' as decimal(20,5)) as fifteen, "
      "cast('12345678901234567890.1234567890123456789012345678' as decimal(50,28)) as wide "
      "from probe");
  q.execute();
  const Regional& r = Regional::current();
  const std::string sep(1, r.decimalSeparator());
  EXPECT_EQ(q.field("txt").asString(), "Борщ");
  // Trailing zeros of a decimal are dropped, so 1234.50 reads as 1234, the separator and 5.
  EXPECT_EQ(q.field("num").asString(), "1234" + sep + "5");
  EXPECT_EQ(q.field("dbl").asString(), "0" + sep + "1");
  EXPECT_EQ(q.field("flag").asString(), "1");
  EXPECT_EQ(q.field("n").asString(), "12");
  EXPECT_EQ(q.field("nothing").asString(), "");
  EXPECT_EQ(q.field("calc").asString(), "4" + sep + "5");
  EXPECT_EQ(q.field("at").asString(), r.formatDateTime({2026, 3, 7, 9, 5, 4}));
  EXPECT_EQ(q.field("d").asString(), r.formatDate({2026, 3, 7, 0, 0, 0}));
  // A TIME column keeps the server's own form, while DATETIME and DATE above go through the
  // regional formats.
  EXPECT_EQ(q.field("t").asString(), "18:30:00");
  EXPECT_DOUBLE_EQ(q.field("num").asFloat(), 1234.5);
  // The text the list answers take in place is the same for every kind of column.
  for (std::size_t k = 0; k < q.fieldCount(); ++k) {
    // The columns negzero, tiny, exp, huge, fifteen and wide have no expected text above. They are
    // checked only here, by requiring textForm() and asString() to agree on them.
    const platform::db::Field field = q.field(k);
    char room[platform::db::Field::kTextRoom];
    std::string made;
    EXPECT_EQ(field.textForm(room, made), field.asString()) << field.name();
  }
}

TEST_F(DatabaseTest, RussianFormsUnderTheRussianLocale) {
  // The decimal separator stands in for the locale's name, so any other locale with a comma runs
  // the test too.
  if (Regional::current().decimalSeparator() != ',') GTEST_SKIP() << "runs under ru_RU.UTF-8";
  Query q(connection);
  q.setSql(
      "select cast(1234.50 as decimal(12,2)) as num, "
      "cast('2026-03-07 09:05:04' as datetime) as at");
  q.execute();
  EXPECT_EQ(q.field("num").asString(), "1234,5");
  EXPECT_EQ(q.field("at").asString(), "07.03.2026 09:05:04");
}

TEST_F(DatabaseTest, ErrorsCarryTheServersMessage) {
  Query q(connection);
  q.setSql("select * from no_such_table");
  try {
    q.execute();
    FAIL() << "no error";
  } catch (const DbError& e) {
    // 1146 is the server's error number for a table that does not exist.
    EXPECT_EQ(e.serverErrno(), 1146u);
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
    EXPECT_EQ(e.statement(), "select * from no_such_table");
  }
}

TEST_F(DatabaseTest, ErrorThatOnlyShowsWhenTheResultIsStored) {
  db().exec("insert into probe (n) values (1), (2)");
  Query q(connection);
  // The subquery must yield a single value but probe holds two rows, so the statement parses and
  // fails only while its rows are produced. execute() itself has to report that, not a later
  // field() call.
  q.setSql("select (select n from probe) as one");
  EXPECT_THROW(q.execute(), DbError);
}

TEST_F(DatabaseTest, ConnectionFailureIsAnError) {
  auto p = db().params();
  p.password = "wrong-password";
  Connection bad(p);
  try {
    bad.open();
    FAIL() << "connected with a wrong password";
  } catch (const DbError& e) {
    // The message may say that the login failed but must not repeat the password.
    EXPECT_EQ(std::string(e.what()).find("wrong-password"), std::string::npos);
  }
  EXPECT_FALSE(bad.connected());
  Connection unconfigured;
  EXPECT_THROW(unconfigured.open(), DbError);
}

// A statement that carries a secret and loses its server: the status page's last database error
// is the client's own text, never the statement or a bound value.
TEST_F(DatabaseTest, ALostStatementLeavesTheClientsTextAsTheLastErrorWithoutItsValues) {
  const std::string secret = "pin-4711-Xy7#pQ2";
  Query q(connection);
  q.setSql("select connection_id() as id");
  q.execute();
  // The session id is read before setSql() replaces the statement. The sleeping statement must
  // then run on this same session, or the killer thread would never find it.
  const std::string session = std::to_string(q.field("id").asInteger());
  q.setSql("select sleep(30) as s, :pin as pin");
  q.bindText("pin", secret);
  // execute() blocks in the sleep, so the kill has to come from a second thread. That thread alone
  // uses db() until the join, and the join also keeps session, captured by reference, alive long
  // enough.
  std::thread killer([&session] {
    // The statement is found by its text in this test's own session (the same test may be
    // running in another process on the same server), then that session is ended.
    for (int i = 0; i < 600; ++i) {
      const std::string id =
          db().scalar("select id from information_schema.processlist where id = " + session +
                      " and info like 'select sleep(30)%'");
      if (id != "<none>") {
        db().exec("KILL " + id);
        return;
      }
      // 600 tries 50 ms apart cover about the 30 seconds of the sleep. If the statement is never
      // found, the sleep ends normally and the EXPECT_THROW below fails, so the test does not
      // hang.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // EXPECT_THROW does not leave the function when it fails, so the join below is always reached;
  // destroying a thread that is still joinable would end the process.
  EXPECT_THROW(q.execute(), DbError);
  killer.join();
  const auto last = platform::db::reachability().snapshot();
  ASSERT_FALSE(last.failure.empty());
  EXPECT_EQ(last.failure.find(secret), std::string::npos) << last.failure;
  EXPECT_EQ(last.failure.find("sleep"), std::string::npos) << last.failure;
  EXPECT_NE(last.failure.find("server"), std::string::npos) << last.failure;
}

TEST_F(DatabaseTest, EachOpenIsANewSession) {
  Query q(connection);
  q.setSql("select connection_id() as id");
  q.execute();
  const auto first = q.field("id").asInteger();
  connection.close();
  // The statement set before close() is still held by the Query, so it runs again without another
  // setSql().
  q.execute();  // reconnects by itself
  EXPECT_NE(q.field("id").asInteger(), first);
  EXPECT_TRUE(connection.connected());
}

// A kept session is reset after anything but a plain read, and only a plain read is sent again
// when its session turns out lost: a statement that writes, locks or draws a value must never
// pass for one.
TEST(PlainReadTest, OnlySelectsThatChangeNothing) {
  struct Case {
    const char* sql;
    bool plain;
  };
  // Keywords count only as whole words: blockzerosale, updated_at, next_id and 'lockout' contain
  // lock, update or next and stay plain, while "selected" is no select. Leading blanks and a
  // bracket are allowed. Reading @v or @@in_transaction is refused, as the answer depends on the
  // session.
  const Case cases[] = {
      {"select id, blockzerosale, updated_at, next_id from t where x = :x", true},
      {"  (SELECT 1) UNION (SELECT 2)", true},
      {"select count(*) as n from c_base where key_name='lockout'", true},
      {"SELECT key_value FROM c_base WHERE key_name=:keyname", true},
      {"select id into @v from t", false},
      {"select @v", false},
      {"select @@in_transaction", false},
      {"select * from t for update", false},
      {"select * from t lock in share mode", false},
      {"select get_lock('a', 1)", false},
      {"select next value for s", false},
      {"select nextval(s)", false},
      {"select sql_calc_found_rows * from t", false},
      {"insert into t values (1)", false},
      {"update t set n = 1", false},
      {"SET SESSION sql_mode = ''", false},
      {"/* select */ delete from t", false},
      {"selected", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::db::isPlainRead(c.sql), c.plain) << c.sql;
  }
}

}  // namespace

namespace {

TEST(HostListTest, EntriesPortsAndBlanks) {
  using platform::db::DbNode;
  struct Case {
    const char* hosts;
    std::vector<DbNode> nodes;
  };
  // 3306 is the default port passed in below, used where an entry names none. Blanks are trimmed
  // and empty entries skipped. An address with several colons is taken whole, so ::1 has no port,
  // and an IPv6 address needs brackets to carry one.
  const Case cases[] = {
      {"db1", {{"db1", 3306}}},
      {"db1:3310", {{"db1", 3310}}},
      {" db1 , db2:3307,,10.0.0.3 ", {{"db1", 3306}, {"db2", 3307}, {"10.0.0.3", 3306}}},
      {"::1", {{"::1", 3306}}},
      {"[fd00::5]:3308,[::1]", {{"fd00::5", 3308}, {"::1", 3306}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::db::parseHostList(c.hosts, 3306), c.nodes) << c.hosts;
  }
  // Ports 0 and 65536 lie just outside the valid range. An empty port, a port with letters after
  // it, an unclosed bracket and text straight after the bracket throw as well, instead of falling
  // back to the default.
  for (const char* bad : {"db1:", "db1:0", "db1:65536", "db1:33a", "[::1", "[::1]x"}) {
    EXPECT_THROW(platform::db::parseHostList(bad, 3306), platform::db::DbError) << bad;
  }
  // name() puts the brackets back, so its result can go into a host list again. The outer
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ((DbNode{"fd00::5", 3308}.name()), "[fd00::5]:3308");
}

}  // namespace

// A list whose first node does not answer: the session opens on the next, the first is passed
// over while it rests, and a plain server is no Galera node (no wsrep_sync_wait on its sessions).
TEST_F(DatabaseTest, AHostListOpensOnTheFirstNodeThatAnswers) {
  platform::db::ConnectionParams params = db().params();
  // name() writes the port out, so the real server's entry in the list does not lean on the
  // default port.
  const std::string server = platform::db::DbNode{params.host, params.port}.name();
  params.host = "127.0.0.1:1, " + server;
  platform::db::Connection listed(params);
  platform::db::Query query(listed);
  query.setSql("select @@port as p, @@session.sql_mode like '%ONLY_FULL_GROUP_BY%' as full");
  query.execute();
  // The server's own @@port is compared with the port the test connects to, so this holds only
  // where the two are the same, not behind a port mapping.
  EXPECT_EQ(query.field("p").asInteger(), static_cast<std::int64_t>(db().params().port));
  EXPECT_EQ(query.field("full").asInteger(), 0);
  EXPECT_EQ(listed.nodeName(), server);
  EXPECT_FALSE(listed.onGaleraNode());
  // currentNode() is given only the list and the port, no Connection, so the node found by listed
  // must be remembered outside that object.
  EXPECT_EQ(platform::db::currentNode(params.host, params.port).name(), server);

  params.host = "127.0.0.1:1";  // one server: as named, and its failure is the client's own
  platform::db::Connection alone(params);
  EXPECT_THROW(alone.open(), platform::db::DbError);
}
