// The query helper over the ring of twenty connections and the settings store, against the real
// test server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "data/Classes.MySql.Query.h"
#include "support/DbTestEnv.h"

using platform::db::DbError;
using platform::db::ParamNotFound;

namespace {

class QueryHelperTest : public testsupport::PosDbTest {
 protected:
  void SetUp() override {
    PosDbTest::SetUp();
    db().exec(
        "CREATE TABLE IF NOT EXISTS vals (id INT PRIMARY KEY, num DECIMAL(12,2), n INT, "
        "txt VARCHAR(50))");
    TConnectionRing::instance().resetPosition();
    // The ring keeps its sessions; start every test from closed ones.
    for (int i = 1; i <= TConnectionRing::kSize; ++i)
      TConnectionRing::instance().connection(i).close();
  }
  // What a kept session shows its next use: no transaction, no user variable or temporary table
  // of an earlier use, the server's isolation level and autocommit, the session's own sql_mode
  // statement and character set.
  static std::string SessionState() {
    TQueryHandle q = TakeQuery(
        "select @@in_transaction as t, @@autocommit as a, @@tx_isolation as i, "
        "coalesce(@left_over, '') as v, @@character_set_client as cs, "
        "@@sql_mode like '%ONLY_FULL_GROUP_BY%' as g, connection_id() as c");
    q->open();
    std::string state;
    for (const char* column : {"t", "a", "i", "v", "cs", "g"}) {
      state += std::string(column) + "=" + q->field(column).asString() + " ";
    }
    try {
      platform::db::Query temporary(q->connection());
      temporary.setSql("select count(*) as n from left_over_rows");
      temporary.execute();
      state += "temporary table left";
    } catch (const DbError&) {
    }
    return state;
  }
  static constexpr const char* kCleanState =
      "t=0 a=1 i=REPEATABLE-READ v= cs=utf8mb4 g=0 ";
  // Until the server has ended the session with this connection id.
  static void WaitUntilEnded(int aSession) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (db().scalar("select count(*) from information_schema.processlist where id = " +
                       std::to_string(aSession)) != "0") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server kept the session";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static int SessionId() {
    return TQueryHelper::getValue("select connection_id() as c", "c");
  }
  // No ring connection may be left locked, nor a kept session with anything open or set, after
  // an operation: another thread takes every connection at once, and each comes back clean.
  void expectRingIdle() {
    std::thread other([] {
      std::vector<TConnectionRing::Lease> all = TConnectionRing::instance().holdAll();
      for (TConnectionRing::Lease& lease : all) {
        platform::db::Connection& c = lease.connection();
        if (!c.connected()) continue;
        platform::db::Query q(c);
        q.setSql("select @@in_transaction as t, @@autocommit as a");
        q.execute();
        EXPECT_EQ(q.field("t").asString() + q.field("a").asString(), "01")
            << "con" << lease.number();
      }
    });
    other.join();
  }
};

TEST_F(QueryHelperTest, RingOrderStartsAtCon2AndWraps) {
  std::vector<int> taken;
  for (int i = 0; i < 21; ++i) {
    TQueryHandle q = TQueryHelper::getQuery("select 1 as one");
    ASSERT_TRUE(q);
    taken.push_back(q.connectionNumber());
  }
  std::vector<int> expected;
  for (int n = 2; n <= 20; ++n) expected.push_back(n);
  expected.push_back(1);
  expected.push_back(2);
  EXPECT_EQ(taken, expected);
}

TEST_F(QueryHelperTest, GetValueReads) {
  db().exec("insert into vals values (1, 2.5, -1, '17'), (2, 3.5, NULL, 'x')");
  struct Case {
    const char* sql;
    const char* column;
    int expected;
  };
  const Case cases[] = {
      {"select n from vals where id = 99", "n", -1},  // no row
      {"select n from vals where id = 1", "n", -1},   // a stored -1
      {"select n from vals where id = 2", "N", 0},    // NULL, column name in any case
      {"select num from vals where id = 1", "num", 2},
      {"select num from vals where id = 2", "num", 4},
      {"select txt from vals where id = 1", "txt", 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQueryHelper::getValue(c.sql, c.column), c.expected) << c.sql;
  }
  EXPECT_THROW(TQueryHelper::getValue("select txt from vals where id = 2", "txt"), DbError);
  EXPECT_THROW(TQueryHelper::getValue("select n from vals", "missing"), DbError);
  expectRingIdle();
}

TEST_F(QueryHelperTest, GetValueStrAndStrings) {
  EXPECT_EQ(TQueryHelper::getValueStr("select txt from vals", "txt"), "");
  EXPECT_EQ(TQueryHelper::getStrings("select txt from vals", "txt"),
            std::vector<std::string>{"нет данных"});
  db().exec("insert into vals values (1, 1, 1, 'a'), (2, 2, 2, NULL), (3, 3, 3, 'c')");
  EXPECT_EQ(TQueryHelper::getValueStr("select txt from vals where id = 2", "txt"), "");
  EXPECT_EQ(TQueryHelper::getStrings("select txt from vals order by id", "txt"),
            (std::vector<std::string>{"выбрать", "a", "", "c"}));
  expectRingIdle();
}

TEST_F(QueryHelperTest, ListBindingRules) {
  db().exec("insert into vals values (5, 0, 50, 'five')");
  // ExecuteSql: exact-case names only; unknown names skipped; a later entry overrides.
  TQueryHelper::ExecuteSql("update vals set txt = :idorder is null",
                           {{"IdOrder", "5"}, {"nosuch", "1"}});
  EXPECT_EQ(db().scalar("select txt from vals"), "1");
  TQueryHelper::ExecuteSql("update vals set n = :v", {{"v", "1"}, {"v", "2"}});
  EXPECT_EQ(db().scalar("select n from vals"), "2");
  // getValue: names without regard to case; unknown names fail.
  EXPECT_EQ(
      TQueryHelper::getValue("select n from vals where id = :idorder", "n", {{"IdOrder", "5"}}), 2);
  EXPECT_THROW(
      TQueryHelper::getValue("select n from vals where id = :idorder", "n", {{"nosuch", "5"}}),
      ParamNotFound);
  // getQuery with a bad list returns no query and keeps nothing taken.
  EXPECT_FALSE(TQueryHelper::getQuery("select :a as a", {{"b", "1"}}));
  expectRingIdle();
}

TEST_F(QueryHelperTest, InjectionAttemptIsStoredAsPlainText) {
  const std::string evil = "1'; DELETE FROM vals; --";
  TQueryHelper::ExecuteSql("insert into vals (id, txt) values (1, :t)", {{"t", evil}});
  EXPECT_EQ(TQueryHelper::getValueStr("select txt from vals where id = 1", "txt"), evil);
  EXPECT_EQ(
      TQueryHelper::getValue("select count(*) as c from vals where txt = :t", "c", {{"t", evil}}),
      1);
}

TEST_F(QueryHelperTest, FlagsInsertUpdateAndDefault) {
  EXPECT_EQ(TQueryHelper::getFlag("waiter_local_notification", "1"), "1");
  TQueryHelper::setFlag("waiter_local_notification", "0");
  EXPECT_EQ(TQueryHelper::getFlag("waiter_local_notification", "1"), "0");
  TQueryHelper::setFlag("waiter_local_notification", "0");
  TQueryHelper::setFlag("waiter_local_notification", "1");
  EXPECT_EQ(db().rows("select key_value from c_base where key_name = 'waiter_local_notification'"),
            std::vector<std::string>{"1"});
  db().exec("insert into c_base (key_name, key_value) values ('empty', NULL)");
  EXPECT_EQ(TQueryHelper::getFlag("empty", "default"), "");
}

// The server ends a kept session that sat idle (wait_timeout, overnight): the next flag read or
// write on it is not lost, it runs on a fresh session.
TEST_F(QueryHelperTest, FlagsSurviveTheServerEndingTheirKeptSession) {
  TQueryHelper::setFlag("waiter_local_notification", "0");
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "setFlag" : "getFlag");
    // Both operations take the next connection: con2 after the position is reset.
    TConnectionRing::instance().resetPosition();
    EXPECT_EQ(TQueryHelper::getFlag("waiter_local_notification", "1"), "0");
    platform::db::Connection& kept = TConnectionRing::instance().connection(2);
    ASSERT_TRUE(kept.connected());
    platform::db::Query id(kept);
    id.setSql("SELECT CONNECTION_ID() AS id");
    id.execute();
    const std::string session = id.field("id").asString();
    id.close();
    db().exec("KILL " + session);

    TConnectionRing::instance().resetPosition();
    if (write) {
      TQueryHelper::setFlag("waiter_local_notification", "0");
    } else {
      EXPECT_EQ(TQueryHelper::getFlag("waiter_local_notification", "1"), "0");
    }
    EXPECT_EQ(db().rows("select key_value from c_base where key_name = 'waiter_local_notification'"),
              std::vector<std::string>{"0"});
  }
}

TEST_F(QueryHelperTest, FailureReleasesTheConnection) {
  for (int i = 0; i < 2 * TConnectionRing::kSize; ++i) {
    EXPECT_THROW(TQueryHelper::ExecuteSql("select * from no_such_table"), DbError);
  }
  expectRingIdle();
  EXPECT_EQ(TQueryHelper::getValue("select 7 as v", "v"), 7);
}

TEST_F(QueryHelperTest, SameThreadMayNestOperationsOnItsConnection) {
  TQueryHandle outer = TQueryHelper::getQuery("select 1 as v");
  ASSERT_TRUE(outer);
  // Twenty more operations wrap the ring onto the outer query's connection.
  for (int i = 0; i < TConnectionRing::kSize; ++i) {
    EXPECT_EQ(TQueryHelper::getValue("select 2 as v", "v"), 2);
  }
  outer->execute();
  EXPECT_EQ(outer->field("v").asInteger(), 1);
}

TEST_F(QueryHelperTest, TwentyHoldersCallingFurtherOperationsDoNotWaitForEachOther) {
  // Each thread holds a query (all twenty connections taken) and then runs another operation, as
  // a method does that reads a value while it holds its list query. Waiting for a connection held
  // by another holder would close a circle and end in the ring's time-out.
  constexpr int kThreads = TConnectionRing::kSize;
  std::atomic<int> holding{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        TQueryHandle outer = TQueryHelper::getQuery("select :v as v", {{"v", std::to_string(t)}});
        outer->execute();
        ++holding;
        while (holding.load() < kThreads) std::this_thread::yield();
        if (TQueryHelper::getValue("select 5 as n", "n") != 5) ++failures;
        outer->execute();  // on its session, which the nested operation left open
        if (outer->field("v").asInteger() != t) ++failures;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  expectRingIdle();
}

TEST_F(QueryHelperTest, ManyThreadsNeverShareAConnection) {
  constexpr int kThreads = 64, kOps = 200;
  std::mutex inUseMutex;
  std::set<const void*> inUse;
  std::atomic<int> wrong{0}, shared{0}, done{0};
  auto worker = [&](int t) {
    for (int i = 0; i < kOps; ++i) {
      const int v = t * 1000 + i;
      if (i % 2 == 0) {
        if (TQueryHelper::getValue("select :v + 1 as r", "r", {{"v", std::to_string(v)}}) !=
            v + 1) {
          ++wrong;
        }
      } else {
        TQueryHandle q = TQueryHelper::getQuery("select :v as r", {{"v", std::to_string(v)}});
        const void* c = &q->connection();
        {
          std::lock_guard lock(inUseMutex);
          if (!inUse.insert(c).second) ++shared;
        }
        q->execute();
        if (q->field("r").asInteger() != v) ++wrong;
        {
          std::lock_guard lock(inUseMutex);
          inUse.erase(c);
        }
      }
      ++done;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(done.load(), kThreads * kOps);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared.load(), 0);
  expectRingIdle();
}

// Operations keep their ring connection's session: the same session answers the next operation
// on that connection, and nothing an operation did carries over into it.
TEST_F(QueryHelperTest, KeptSessionComesBackCleanAfterWhatEverItsUseLeftOpen) {
  db().exec("insert into vals (id, n) values (1, 0)");
  struct Case {
    const char* name;
    void (*use)();
  };
  const Case cases[] = {
      {"plain reads",
       [] { EXPECT_EQ(TQueryHelper::getValue("select 3 as v", "v"), 3); }},
      {"a query given back inside a failed transaction, with a variable and a temporary table",
       [] {
         TQueryHandle q = TakeQuery("START TRANSACTION");
         q->execute();
         for (const char* sql :
              {"SET @left_over = 'x'", "CREATE TEMPORARY TABLE left_over_rows (id INT)",
               "update vals set n = 5 where id = 1"}) {
           q->setSql(sql);
           q->execute();
         }
         q->setSql("insert into no_such_table values (1)");
         EXPECT_THROW(q->execute(), DbError);
       }},
      {"a unit of work ended by an error",
       [] {
         try {
           TUnitOfWork unit;
           TQueryHelper::ExecuteSql("SET @left_over = 'x'");
           TQueryHelper::ExecuteSql("update vals set n = 5 where id = 1");
           TQueryHelper::ExecuteSql("insert into no_such_table values (1)");
           unit.Commit();
         } catch (const DbError&) {
         }
       }},
      {"a committed unit of work",
       [] {
         TUnitOfWork unit;
         TQueryHelper::ExecuteSql("CREATE TEMPORARY TABLE left_over_rows (id INT)");
         unit.Commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConnectionRing::instance().resetPosition();
    const int session = SessionId();  // con2, kept
    TConnectionRing::instance().resetPosition();
    c.use();
    TConnectionRing::instance().resetPosition();
    EXPECT_EQ(SessionState(), kCleanState);
    TConnectionRing::instance().resetPosition();
    EXPECT_EQ(SessionId(), session) << "the session was not kept";
    EXPECT_EQ(db().scalar("select n from vals where id = 1"), "0");
  }
  expectRingIdle();
}

// The server ends a kept session between two operations (a KILL, its wait_timeout): the next
// operation on that connection runs on a new session, and its statement runs exactly once.
TEST_F(QueryHelperTest, KeptSessionThatTheServerEndedIsReopenedAndItsStatementRunsOnce) {
  db().exec("insert into vals (id, n) values (1, 0)");
  for (const bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "KILL" : "wait_timeout");
    TConnectionRing::instance().resetPosition();
    const int session = SessionId();
    platform::db::Connection& kept = TConnectionRing::instance().connection(2);
    ASSERT_TRUE(kept.connected());
    if (kill) {
      db().exec("KILL " + std::to_string(session));
    } else {
      platform::db::Query q(kept);
      q.setSql("SET SESSION wait_timeout = 1");
      q.execute();
    }
    ASSERT_NO_FATAL_FAILURE(WaitUntilEnded(session));
    const std::string before = db().scalar("select n from vals where id = 1");
    TConnectionRing::instance().resetPosition();
    TQueryHelper::ExecuteSql("update vals set n = n + 1 where id = 1");
    EXPECT_EQ(std::stoi(db().scalar("select n from vals where id = 1")), std::stoi(before) + 1);
    TConnectionRing::instance().resetPosition();
    EXPECT_NE(SessionId(), session);
  }
  expectRingIdle();
}

// The server ends a kept session after an operation took it and before its statement went out,
// which the client cannot see coming: a plain read is sent once more on a new session, a write is
// not (it may have run) and its error reaches the caller.
TEST_F(QueryHelperTest, OnlyAPlainReadGoesAgainWhenItsKeptSessionTurnsOutGone) {
  db().exec("insert into vals (id, n) values (1, 0)");
  struct Case {
    const char* sql;
    bool sentAgain;
  };
  for (const Case& c : {Case{"select n from vals where id = 1", true},
                        Case{"update vals set n = n + 1 where id = 1", false}}) {
    SCOPED_TRACE(c.sql);
    TConnectionRing::instance().resetPosition();
    const int session = SessionId();
    TConnectionRing::instance().resetPosition();
    TQueryHandle q = TakeQuery(c.sql);
    ASSERT_EQ(q.connectionNumber(), 2);
    db().exec("KILL " + std::to_string(session));
    ASSERT_NO_FATAL_FAILURE(WaitUntilEnded(session));
    if (c.sentAgain) {
      q->execute();
      EXPECT_EQ(q->field("n").asString(), "0");
    } else {
      try {
        q->execute();
        ADD_FAILURE() << "a statement that may have run was sent again";
      } catch (const DbError& e) {
        EXPECT_TRUE(e.sessionLost()) << e.serverErrno() << " " << e.what();
      }
    }
    q.release();
    EXPECT_EQ(db().scalar("select n from vals where id = 1"), "0");
  }
  expectRingIdle();
}

TEST_F(QueryHelperTest, GetDBNameNamesTheConfiguredDatabase) {
  EXPECT_EQ(TQueryHelper::getDBName(), db().name());
}

}  // namespace

namespace {

class UnitOfWorkTest : public QueryHelperTest {};

TEST_F(UnitOfWorkTest, OneSessionForEveryOperationCommittedOnlyWhenAsked) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "ended without a commit");
    db().exec("delete from vals; delete from c_base");
    {
      TUnitOfWork unit;
      EXPECT_TRUE(TUnitOfWork::active());
      // Every kind of operation, nested ones included, sees the unit's session: the same
      // connection id and the transaction's own uncommitted rows.
      const int session = TQueryHelper::getValue("select connection_id() as c", "c");
      TQueryHelper::ExecuteSql("insert into vals (id, n) values (1, 10)");
      TQueryHelper::ExecuteSql("insert into vals (id, n) values (:id, 20)", {{"id", "2"}});
      {
        TQueryHandle held = TakeQuery("select connection_id() as c, count(*) as n from vals");
        EXPECT_EQ(held.connectionNumber(), unit.connectionNumber());
        TQueryHelper::setFlag("unit", "1");
        EXPECT_EQ(TQueryHelper::getFlag("unit", "0"), "1");
        held->open();
        EXPECT_EQ(held->field("c").asInteger(), session);
        EXPECT_EQ(held->field("n").asInteger(), 2);
      }
      EXPECT_EQ(TQueryHelper::getValue("select connection_id() as c", "c"), session);
      EXPECT_EQ(TQueryHelper::getValueStr("select @@tx_isolation as i", "i"), "READ-COMMITTED");
      // Nothing is visible outside before the commit.
      EXPECT_EQ(db().scalar("select count(*) from vals"), "0");
      if (commit) unit.Commit();
    }
    EXPECT_FALSE(TUnitOfWork::active());
    EXPECT_EQ(db().scalar("select count(*) from vals"), commit ? "2" : "0");
    EXPECT_EQ(db().scalar("select count(*) from c_base where key_name = 'unit'"),
              commit ? "1" : "0");
    expectRingIdle();
  }
  // The next operation has a session of its own again.
  EXPECT_EQ(TQueryHelper::getValueStr("select @@autocommit as a", "a"), "1");
}

TEST_F(UnitOfWorkTest, ATransactionTheServerRolledBackIsNeverCommittedInPart) {
  // The unit takes row 1, another session rows 2.. and then waits for row 1, while the unit
  // waits for row 2: a deadlock, in which the server rolls back the unit (the smaller change).
  db().exec("delete from vals; insert into vals (id, n) values (1, 0), (2, 0)");
  platform::db::Connection other(db().params());
  platform::db::Query otherQuery(other);
  otherQuery.setSql("START TRANSACTION");
  otherQuery.execute();
  {
    TUnitOfWork unit;
    TQueryHelper::ExecuteSql("update vals set n = 1 where id = 1");
    otherQuery.setSql("insert into vals (id, n) select seq + 10, 0 from seq_1_to_500");
    otherQuery.execute();
    otherQuery.setSql("update vals set n = 2 where id = 2");
    otherQuery.execute();
    std::string otherFailed;
    std::thread blocked([&] {
      otherQuery.setSql("update vals set n = 2 where id = 1");
      try {
        otherQuery.execute();
      } catch (const std::exception& e) {
        otherFailed = e.what();  // the other session was the victim
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    try {
      TQueryHelper::ExecuteSql("update vals set n = 1 where id = 2");
      ADD_FAILURE() << "no deadlock";
    } catch (const DbError& e) {
      // The caller catches the statement's error and goes on (as the save's lookups do).
      EXPECT_EQ(e.serverErrno(), 1213u) << e.what();
    }
    blocked.join();
    EXPECT_EQ(otherFailed, "");
    otherQuery.setSql("COMMIT");
    otherQuery.execute();
    TQueryHelper::ExecuteSql("insert into vals (id, n) values (3, 1)");
    EXPECT_THROW(unit.Commit(), DbError);
  }
  EXPECT_EQ(db().scalar("select count(*) from vals where n = 1"), "0");
  EXPECT_EQ(db().scalar("select count(*) from vals where id = 3"), "0");
  expectRingIdle();
}

TEST_F(UnitOfWorkTest, NeedsAThreadThatHoldsNoConnection) {
  TQueryHandle held = TakeQuery("select 1 as one");
  EXPECT_THROW(TUnitOfWork(), std::logic_error);
  held.release();
  TUnitOfWork unit;
  EXPECT_THROW(TUnitOfWork(), std::logic_error);
}

}  // namespace
