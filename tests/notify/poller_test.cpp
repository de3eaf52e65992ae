// The ready-dish poller against the real database: which lines the statement hands on and how,
// the start-up broadcast, a ready line queued and pushed once (not in the first cycle), the wait
// for the host to configure the connection, the first-cycle flag after a failing start, one log
// line per failed cycle, a failing log, the database stopped and started again under the running
// poller, and the process ending while the poller runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NotifyDbFixture.h"
#include "notify/Classes.Notification.h"
#include "notify/NotifyStatus.h"
#include "notify/PushSender.h"
#include "notify/ShowOrderTable.h"
#include "platform/Utf8.h"
#include "support/RestartableDb.h"

using notifytest::NotifyDbTest;
using notifytest::waitUntil;

// Found by argument-dependent lookup: the record lives in the global namespace.
bool operator==(const TMessageNotification& a, const TMessageNotification& b) {
  return a.idTOrder == b.idTOrder && a.EmpId == b.EmpId && a.msgTable == b.msgTable &&
         a.msgItems == b.msgItems && a.TotalSum == b.TotalSum;
}

void PrintTo(const TMessageNotification& m, std::ostream* os) {
  *os << "{" << m.idTOrder << ", " << m.EmpId << ", \"" << m.msgTable << "\", \"" << m.msgItems
      << "\", " << m.TotalSum << "}";
}

namespace {

using namespace std::chrono_literals;

// What the handlers saw, in order; thread-safe.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<TMessageNotification> lines;

  void attach(TNotificationThread& poller) {
    poller.fsendMessageThread = [this](const std::string& aMessage, int aEmpId) {
      std::lock_guard lock(mutex);
      events.push_back("broadcast " + aMessage + " " + std::to_string(aEmpId));
    };
    poller.fFunctSendMessageNotification = [this](const TMessageNotification& aLine) {
      std::lock_guard lock(mutex);
      events.push_back("line " + std::to_string(aLine.idTOrder));
      lines.push_back(aLine);
      return true;
    };
  }
  std::size_t lineCount() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
};

std::size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

const std::string kPollFailed = "Ошибка при получении уведомлений ";

std::vector<int> Ids(int empId) {
  std::vector<int> ids;
  for (const auto& e : mtShowOrder().Filter(empId, 0)) ids.push_back(e.id);
  return ids;
}

class PollerTest : public NotifyDbTest {
 protected:
  void SetUp() override {
    NotifyDbTest::SetUp();
    FirstPollDone.store(false);
    SeedPoint();
  }
  void Configure() {
    platform::MutexLock lock(conPushMutex);
    conPush.configure(db().params());
  }
  std::unique_ptr<TNotificationThread> MakePoller(std::chrono::milliseconds pause = 50ms) {
    auto poller = std::make_unique<TNotificationThread>(
        conPush, [this] { return std::unique_lock<platform::Mutex>(conPushMutex); });
    poller->SetPause(pause);
    return poller;
  }
  // A poller whose lines go to the queue as the host's do, its broadcast nowhere.
  std::unique_ptr<TNotificationThread> MakeQueueingPoller() {
    auto poller = MakePoller();
    poller->fsendMessageThread = [](const std::string&, int) {};
    poller->fFunctSendMessageNotification = [](const TMessageNotification& aLine) {
      return GetTOrderToMemTable(aLine);
    };
    return poller;
  }
  // Waits for `n` more completed cycles.
  static bool WaitCycles(TNotificationThread& poller, std::uint64_t n) {
    const std::uint64_t target = poller.CycleCount() + n;
    return waitUntil([&] { return poller.CycleCount() >= target; }, 20s);
  }

  platform::Mutex conPushMutex;
  platform::db::Connection conPush;
};

TEST_F(PollerTest, TheStatementHandsOnTheReadyLinesOfThisPointInOrder) {
  AddOrder(1);
  AddLine(101, 1, 1, 2);
  AddLine(102, 1, 999, 3);  // the item is gone
  AddLine(103, 1, 1, 1);    // not ready
  AddLine(104, 1, 1, 0);
  AddOrder(2, "objectid = NULL, idout = NULL, employeeid = NULL, totalsum = NULL");
  AddLine(105, 2, 2, 2);
  AddOrder(3, "objectid = 77, idout = '14', employeeid = 6");  // the table is gone
  AddLine(106, 3, 2, 3);
  AddOrder(4, "closed = 1");
  AddLine(107, 4, 1, 2);
  AddOrder(5, "printed = 1");
  AddLine(108, 5, 1, 2);
  AddOrder(6, "idautomated_point = 2");
  AddLine(109, 6, 1, 2);
  AddOrder(7, "changeid = 9");  // an earlier shift
  AddLine(110, 7, 1, 2);
  AddOrder(8, "creationdt = NOW() - INTERVAL 2 DAY");
  AddLine(111, 8, 1, 2);
  AddOrder(9, "creationdt = NOW() - INTERVAL 23 HOUR");
  AddLine(112, 9, 1, 3);

  Configure();
  auto poller = MakePoller();
  Recorder seen;
  seen.attach(*poller);
  ASSERT_TRUE(poller->RunCycle());
  const std::vector<TMessageNotification> expected = {
      {101, 5, "Стол 1 (счет 12)", "готово блюдо: Суп", 1234.5},
      {102, 5, "Стол 1 (счет 12)", "готово блюдо: не определен", 1234.5},
      {105, 0, "Стол не указан (счет не определен)", "готово блюдо: Чай", 0},
      {106, 6, "Стол не указан (счет 14)", "готово блюдо: Чай", 1234.5},
      {112, 5, "Стол 1 (счет 12)", "готово блюдо: Суп", 1234.5}};
  EXPECT_EQ(seen.lines, expected);

  // A point whose shift is newer: nothing of the old shift is ready any more.
  db().exec("INSERT INTO d_changes (id, idautomated_point) VALUES (12, 1)");
  seen.lines.clear();
  ASSERT_TRUE(poller->RunCycle());
  EXPECT_TRUE(seen.lines.empty());
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(PollerTest, StartsWithTheBroadcastAndNeedsBothHandlers) {
  auto poller = MakePoller();
  EXPECT_THROW(poller->Start(), std::logic_error);
  Recorder seen;
  seen.attach(*poller);
  AddOrder(1);
  AddLine(101, 1, 1, 2);
  Configure();
  poller->Start();
  ASSERT_TRUE(waitUntil([&] { return seen.lineCount() >= 2; }));
  poller->Stop();
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.events.at(0), "broadcast Thread soket start! -1");
  EXPECT_EQ(seen.events.at(1), "line 101");
  EXPECT_EQ(seen.events.at(2), "line 101");  // every cycle hands the same line on again
}

TEST_F(PollerTest, AReadyLineIsQueuedOnceAndPushedOnceButNotInTheFirstCycle) {
  SetFlag("0");
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddOrder(1);
  AddLine(101, 1, 1, 2);  // ready when the library starts
  Configure();
  auto poller = MakeQueueingPoller();
  poller->Start();
  ASSERT_TRUE(WaitCycles(*poller, 5));
  EXPECT_TRUE(FirstPollDone.load());
  EXPECT_EQ(mtShowOrder().RecordCount(), 1u);
  EXPECT_TRUE(push->requests().empty()) << "a line of the first cycle was pushed";

  AddLine(102, 1, 2, 3);  // ready later
  ASSERT_TRUE(waitUntil([] { return mtShowOrder().RecordCount() == 2; }));
  ASSERT_TRUE(WaitCycles(*poller, 10));
  poller->Stop();
  ASSERT_TRUE(TPushSender::Instance().WaitIdle(std::chrono::seconds(10)));

  EXPECT_EQ(mtShowOrder().RecordCount(), 2u);
  const auto requests = push->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(R"j("title":"Стол 1 (счет 12)","body":"готово блюдо: Чай")j"),
            std::string::npos)
      << requests[0].body;
  EXPECT_EQ(Ids(5), (std::vector<int>{1, 2}));
  EXPECT_TRUE(log->lines().empty());
}

// A dish name of 250 Cyrillic letters makes "готово блюдо: " + the name longer than the queue's
// 255 characters: the entry holds 255 whole letters, not 255 bytes and never half a letter.
TEST_F(PollerTest, ALongCyrillicDishReachesTheQueueAs255WholeCharacters) {
  std::string name;
  for (int i = 0; i < 250; ++i) name += "щ";
  db().exec("INSERT INTO s_items (id, name) VALUES (3, '" + name + "')");
  AddOrder(1);
  AddLine(103, 1, 3, 2);
  Configure();
  auto poller = MakeQueueingPoller();
  poller->Start();
  ASSERT_TRUE(waitUntil([] { return mtShowOrder().RecordCount() == 1; }));
  poller->Stop();
  const std::string items = mtShowOrder().Filter(5, 0).at(0).msgItems;
  const std::string whole = "готово блюдо: " + name;
  EXPECT_EQ(platform::utf8::length(items), 255u);
  EXPECT_EQ(items, platform::utf8::truncate(whole, 255));
  EXPECT_EQ(whole.rfind(items, 0), 0u) << "the entry is not the start of the text";
}

// The host configures ConPush after the poller has started: the poller waits for it without a
// failed cycle or a log line, then polls at once.
TEST_F(PollerTest, WaitsForItsConnectionThenPollsAtOnceWithoutAnErrorLine) {
  AddOrder(1);
  AddLine(101, 1, 1, 2);
  auto poller = MakePoller(5000ms);  // the service's own pause: a lost cycle would show
  Recorder seen;
  seen.attach(*poller);
  poller->Start();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(poller->CycleCount(), 0u);
  EXPECT_EQ(seen.lineCount(), 0u);

  const auto configured = std::chrono::steady_clock::now();
  Configure();
  ASSERT_TRUE(waitUntil([&] { return seen.lineCount() > 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - configured, 500ms);
  poller->Stop();
  EXPECT_TRUE(log->lines().empty()) << log->lines().front();
}

// A server that does not answer: every cycle fails and logs one line, a failed first cycle does
// not count as the first poll, and the first cycle that runs does.
TEST_F(PollerTest, AFailingFirstCycleDoesNotCountAndEachFailedCycleLogsOneLine) {
  AddOrder(1);
  AddLine(101, 1, 1, 2);
  platform::db::ConnectionParams nobody = db().params();
  nobody.port = 1;
  {
    std::lock_guard lock(conPushMutex);
    conPush.configure(nobody);
  }
  auto poller = MakePoller();
  Recorder seen;
  seen.attach(*poller);
  poller->Start();
  ASSERT_TRUE(WaitCycles(*poller, 4));
  EXPECT_FALSE(FirstPollDone.load());
  EXPECT_EQ(seen.lineCount(), 0u);

  Configure();
  ASSERT_TRUE(waitUntil([&] { return seen.lineCount() > 0; }));
  ASSERT_TRUE(WaitCycles(*poller, 2));
  EXPECT_TRUE(FirstPollDone.load());
  poller->Stop();

  // One line per failed cycle, and none once the statement runs.
  const auto lines = log->lines();
  EXPECT_GE(lines.size(), 4u);
  EXPECT_EQ(CountStartingWith(lines, kPollFailed), lines.size());
}

TEST_F(PollerTest, KeepsPollingWhenTheLogCannotBeWritten) {
  log->breakLog();
  AddOrder(1);
  AddLine(101, 1, 1, 2);
  platform::db::ConnectionParams nobody = db().params();
  nobody.port = 1;
  {
    std::lock_guard lock(conPushMutex);
    conPush.configure(nobody);
  }
  auto poller = MakePoller();
  Recorder seen;
  seen.attach(*poller);
  poller->Start();
  ASSERT_TRUE(WaitCycles(*poller, 3));  // failing cycles whose report fails too
  Configure();
  EXPECT_TRUE(waitUntil([&] { return seen.lineCount() >= 2; }));
  poller->Stop();
}

// The server ends the poller's kept session while it sits idle between two cycles (its
// wait_timeout shorter than the pause): the next cycle's statement, which never ran, goes once
// more on a fresh session, and the cycle is not a failed one.
TEST_F(PollerTest, ASessionTheServerEndedWhileIdleCostsNoCycle) {
  AddOrder(1);
  AddLine(101, 1, 1, 2);
  Configure();
  auto poller = MakePoller();
  Recorder seen;
  seen.attach(*poller);
  ASSERT_TRUE(poller->RunCycle());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string session;
    {
      platform::MutexLock lock(conPushMutex);
      ASSERT_TRUE(conPush.connected());
      platform::db::Query q(conPush);
      q.setSql("SET SESSION wait_timeout = 1");
      q.execute();
      q.setSql("SELECT CONNECTION_ID() AS id");
      q.execute();
      session = q.field("id").asString();
    }
    ASSERT_TRUE(waitUntil(
        [&] {
          return db()
              .rows("SELECT id FROM information_schema.processlist WHERE id = " + session)
              .empty();
        },
        30s))
        << "the server kept the idle session";
    ASSERT_TRUE(poller->RunCycle());
    EXPECT_TRUE(PollerStatus().Last().ok) << PollerStatus().Last().error;
    EXPECT_EQ(seen.lineCount(), static_cast<std::size_t>(round + 2));
  }
  EXPECT_EQ(CountStartingWith(log->lines(), kPollFailed), 0u);
}

using testsupport::RestartableServer;
using testsupport::WithServer;

TEST_F(PollerTest, ResumesByItselfWhenTheDatabaseComesBack) {
  RestartableServer server;
  std::unique_ptr<testsupport::PosDatabase> pos;
  WithServer(server.params(), [&] {
    pos = std::make_unique<testsupport::PosDatabase>("t_notify_restart",
                                                     testsupport::PosDatabase::Schema::Pos);
  });
  pos->exec(
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
      "INSERT INTO s_automated_point (id) VALUES (1);"
      "INSERT INTO d_changes (id, idautomated_point) VALUES (10, 1);"
      "INSERT INTO d_order (id, idout, creationdt, changeid, employeeid, idautomated_point,"
      " closed, printed) VALUES (1, '12', NOW(), 10, 5, 1, 0, 0);"
      "INSERT INTO t_order (id, orderid, itemid, coocked) VALUES (101, 1, 1, 2)");
  {
    platform::MutexLock lock(conPushMutex);
    conPush.configure(pos->params());
  }
  auto poller = MakePoller(100ms);
  Recorder seen;
  seen.attach(*poller);
  poller->Start();
  ASSERT_TRUE(waitUntil([&] { return seen.lineCount() >= 1; }));

  server.stop();
  // While the server is down every cycle fails and writes exactly one line.
  ASSERT_TRUE(waitUntil([&] { return log->lines().size() >= 3; }, 30s));
  // Lines written minus cycles counted, as it stands in a pause. A cycle writes its line before its
  // pause and is counted after it, so that is the largest value seen from one count to the next
  // (read while the count stands still; no guess how long a cycle's work takes).
  auto balance = [&] {
    WaitCycles(*poller, 1);
    const std::uint64_t cycle = poller->CycleCount();
    long largest = std::numeric_limits<long>::min();
    waitUntil(
        [&] {
          const std::uint64_t count = poller->CycleCount();
          const long value = static_cast<long>(log->lines().size()) - static_cast<long>(count);
          if (poller->CycleCount() == count && count == cycle) largest = std::max(largest, value);
          return poller->CycleCount() != cycle;
        },
        20s);
    return largest;
  };
  const long before = balance();
  const std::uint64_t cycles = poller->CycleCount();
  ASSERT_TRUE(WaitCycles(*poller, 5));
  EXPECT_EQ(balance(), before) << "not one line per failed cycle";
  EXPECT_GE(poller->CycleCount(), cycles + 5);
  const std::size_t seenWhileDown = seen.lineCount();

  server.resume();
  ASSERT_TRUE(waitUntil([&] { return seen.lineCount() > seenWhileDown; }, 30s))
      << "polling did not resume";
  const std::size_t logged = log->lines().size();
  ASSERT_TRUE(WaitCycles(*poller, 3));
  poller->Stop();
  EXPECT_EQ(log->lines().size(), logged);
  EXPECT_EQ(CountStartingWith(log->lines(), kPollFailed), logged);
  {
    platform::MutexLock lock(conPushMutex);
    conPush.close();
  }
  pos.reset();
}

// The process ends (exit status 0, no crash in a destructor) while the poller runs, whether the
// poller is left alive with its connection, as the host's data module leaves them, or destroyed
// at exit.
struct PollerBundle {
  platform::Mutex lock;
  platform::db::Connection connection;
  std::atomic<int> handled{0};
  TNotificationThread poller{connection,
                             [this] { return std::unique_lock<platform::Mutex>(lock); }};
};

TEST_F(PollerTest, TheProcessEndsCleanlyWhileThePollerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AddOrder(1);
  AddLine(101, 1, 1, 2);
  for (bool leaked : {true, false}) {
    SCOPED_TRACE(leaked ? "left alive" : "destroyed at exit");
    EXPECT_EXIT(
        {
          static std::unique_ptr<PollerBundle> owned;
          auto* bundle = new PollerBundle();
          if (!leaked) owned.reset(bundle);
          bundle->connection.configure(db().params());
          bundle->poller.SetPause(10ms);
          bundle->poller.fsendMessageThread = [](const std::string&, int) {};
          bundle->poller.fFunctSendMessageNotification =
              [bundle](const TMessageNotification& aLine) {
                ++bundle->handled;
                return GetTOrderToMemTable(aLine);
              };
          bundle->poller.Start();
          // A poller that never gets its lines (a broken statement) ends the child with an
          // error, in time, instead of leaving it waiting.
          if (!waitUntil([bundle] { return bundle->handled.load() >= 3; }, 30s)) std::exit(3);
          // This process's own suite database goes; the poller goes on (failing) meanwhile.
          TearDownTestSuite();
          // The fixture's own end does not come in this process; its log folder goes here (the
          // environment stays as it is: the poller reads it meanwhile).
          // The poller may write a line meanwhile: a second pass takes what the first missed.
          std::error_code ignored;
          for (int pass = 0; pass < 2; ++pass) {
            std::filesystem::remove_all(log->file().parent_path().parent_path(), ignored);
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
