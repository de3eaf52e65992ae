// Saves, reads and the poller on the three-node throwaway Galera cluster (scripts/test's last run,
// TRIVODESK_TEST_CLUSTER_*), the host parameter listing all three nodes: the node in use killed
// under load and restarted, two writers racing through two nodes, a ready dish marked through one
// node and polled through another. Skipped without a cluster.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrderTestSupport.h"
#include "data/Classes.MySql.Query.h"
#include "notify/Classes.Notification.h"
#include "platform/Database.h"

using namespace orderstest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string Env(const char* aName) {
  const char* v = std::getenv(aName);
  return v ? v : "";
}

class ClusterTest : public OrdersDbTest {
 protected:
  void SetUp() override {
    if (Env("TRIVODESK_TEST_CLUSTER_NODES").empty()) {
      GTEST_SKIP() << "no test cluster (scripts/test runs these against one)";
    }
    OrdersDbTest::SetUp();
    fNodes = platform::db::parseHostList(Env("TRIVODESK_TEST_CLUSTER_NODES"), 3306);
    ASSERT_EQ(fNodes.size(), 3u);
    fList = Env("TRIVODESK_TEST_CLUSTER_NODES");
    platform::db::ConnectionParams params = db().params();
    params.host = fList;
    TConnectionRing::instance().configure(params);
  }

  // A session on node n (0..2) alone, as the admin account, on the suite's database.
  platform::db::ConnectionParams NodeParams(std::size_t n) const {
    platform::db::ConnectionParams p = const_cast<ClusterTest*>(this)->db().params();
    p.host = fNodes[n].host;
    p.port = fNodes[n].port;
    return p;
  }
  std::string Scalar(std::size_t aNode, const std::string& aSql) {
    platform::db::Connection c(NodeParams(aNode));
    platform::db::Query q(c);
    q.setSql(aSql);
    q.execute();
    return q.recordCount() == 0 ? "<none>" : q.field(std::size_t{0}).asString();
  }
  std::string NodeDir(std::size_t n) const {
    return Env("TRIVODESK_TEST_CLUSTER_DIR") + "/node" + std::to_string(n + 1);
  }
  // Synced in a cluster of three, as node n sees it (false while it is down).
  bool Synced(std::size_t n) {
    try {
      platform::db::ConnectionParams p = NodeParams(n);
      p.database.clear();
      platform::db::Connection c(p);
      platform::db::Query q(c);
      q.setSql(
          "select group_concat(variable_value order by variable_name) as s from "
          "information_schema.global_status where variable_name in ('wsrep_cluster_size', "
          "'wsrep_local_state_comment')");
      q.execute();
      return q.field("s").asString() == "3,Synced";
    } catch (const std::exception&) {
      return false;
    }
  }
  bool WaitUntil(const std::function<bool()>& aDone, std::chrono::seconds aLimit) {
    const auto end = Clock::now() + aLimit;
    while (Clock::now() < end) {
      if (aDone()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return aDone();
  }

  std::vector<platform::db::DbNode> fNodes;
  std::string fList;
};

// One save's outcome.
struct Saved {
  std::string guid;
  int id;
  Clock::time_point begin, end;
};

TEST_F(ClusterTest, TheNodeInUseKilledUnderLoadLosesNoSaveAndIsUsedAgainWhenBack) {
  // Node 1 is the list's first: every session is on it.
  std::ifstream pidFile(NodeDir(0) + "/mysqld.pid");
  pid_t pid = 0;
  pidFile >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(TQueryHelper::getValue("select @@port as p", "p"), static_cast<int>(fNodes[0].port));

  std::mutex mutex;
  std::vector<Saved> saves;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      for (int k = 0; !stop.load(); ++k) {
        Json doc = newOrder("K-" + std::to_string(c) + "-" + std::to_string(k), 0);
        doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
        doc["OrderDetailInsert"].push_back(insertLine(103, "50", "2", "100"));
        Saved s{doc["OrderGuid"], 0, Clock::now(), {}};
        s.id = fOrders.SaveOrder(encode(doc));
        s.end = Clock::now();
        std::lock_guard lock(mutex);
        saves.push_back(s);
      }
    });
  }
  std::this_thread::sleep_for(1500ms);
  const Clock::time_point killedAt = Clock::now();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Until saves have gone on for a while after the first one that began after the kill.
  auto firstAfter = [&]() -> std::optional<Clock::time_point> {
    std::lock_guard lock(mutex);
    std::optional<Clock::time_point> first;
    for (const Saved& s : saves) {
      if (s.id > 0 && s.begin > killedAt && (!first || s.end < *first)) first = s.end;
    }
    return first;
  };
  WaitUntil([&] { return firstAfter() && Clock::now() - *firstAfter() > 1s; }, 30s);
  stop = true;
  for (std::thread& t : clients) t.join();

  const auto resumed = firstAfter();
  ASSERT_TRUE(resumed) << "no save answered after the kill";
  EXPECT_LT(*resumed - killedAt, 10s);
  int answered = 0;
  std::chrono::milliseconds longest{0};
  for (const Saved& s : saves) {
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(s.end - s.begin));
    if (s.id <= 0) continue;
    ++answered;
  }
  std::cout << saves.size() << " saves, " << answered << " answered with an id, the longest took "
            << longest.count() << " ms, saves resumed "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*resumed - killedAt).count()
            << " ms after the kill\n";
  // Every save answered with an id is there once, whole, on both nodes left; no order is partial.
  for (std::size_t node : {1u, 2u}) {
    SCOPED_TRACE("node " + std::to_string(node + 1));
    std::string wanted;
    for (const Saved& s : saves) {
      if (s.id > 0) wanted += (wanted.empty() ? "'" : ",'") + s.guid + "'";
    }
    EXPECT_EQ(Scalar(node, "select count(*) from d_order where waiter_guid in (" + wanted + ")"),
              std::to_string(answered));
    EXPECT_EQ(Scalar(node, "select count(distinct waiter_guid) = count(*) from d_order"), "1");
    EXPECT_EQ(Scalar(node,
                     "select count(*) from d_order d where (select count(*) from t_order t where "
                     "t.orderid = d.id) <> 2"),
              "0");
    for (const Saved& s : saves) {
      if (s.id <= 0) continue;
      EXPECT_EQ(Scalar(node, "select id from d_order where waiter_guid = '" + s.guid + "'"),
                std::to_string(s.id));
    }
  }

  // The node restarted rejoins, and the sessions come back to it.
  ASSERT_EQ(std::system(("bash " + NodeDir(0) + "/start").c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] { return Synced(0); }, 120s)) << "node 1 did not rejoin";
  EXPECT_TRUE(WaitUntil(
      [&] {
        try {
          return TQueryHelper::getValue("select @@port as p", "p") ==
                 static_cast<int>(fNodes[0].port);
        } catch (const std::exception&) {
          return false;
        }
      },
      60s))
      << "the ring did not come back to node 1";
}

TEST_F(ClusterTest, TwoWritersThroughTwoNodesAreRetriedNotRefused) {
  // Another host writes, through node 2, a row that every save writes too. The save's own shared
  // row (lastLocUpdated) is written just before its COMMIT, so a race on it alone is rare on
  // loopback; a trigger makes each save write a row from its header on, and the other writer
  // touching that row every 100 ms lands inside a save in flight.
  db().exec("create table cluster_race (id int primary key, n int not null) engine=InnoDB");
  db().exec("insert into cluster_race values (1, 0)");
  db().exec(
      "create trigger cluster_race_save after insert on d_order for each row "
      "update cluster_race set n = n + 1 where id = 1");
  std::atomic<bool> stop{false};
  std::thread other([&] {
    platform::db::Connection c(NodeParams(1));
    platform::db::Query q(c);
    q.setSql("update cluster_race set n = n + 1 where id = 1");
    while (!stop.load()) {
      try {
        q.execute();
      } catch (const std::exception&) {
        // a conflict of its own: it goes on
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  clearLog();
  const std::string retry = "Кластер БД отклонил сохранение счета, повтор ";
  std::atomic<int> refused{0};
  std::atomic<int> saved{0};
  auto retried = [&] {
    for (const std::string& line : logMessages()) {
      if (line.rfind(retry, 0) == 0) return true;
    }
    return false;
  };
  const auto end = Clock::now() + 60s;
  std::vector<std::thread> writers;
  std::atomic<bool> enough{false};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int k = 0; !enough.load() && Clock::now() < end; ++k) {
        Json doc = newOrder("R-" + std::to_string(w) + "-" + std::to_string(k), 3);
        doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
        (fOrders.SaveOrder(encode(doc)) > 0 ? saved : refused)++;
      }
    });
  }
  // The other host stops writing at the first retry: what is checked is that a refused COMMIT is
  // retried and stored, not how many refusals in a row the retries outlast.
  while (Clock::now() < end && !(saved.load() >= 40 && retried())) {
    if (retried()) stop = true;
    std::this_thread::sleep_for(20ms);
  }
  enough = true;
  for (std::thread& t : writers) t.join();
  stop = true;
  other.join();
  EXPECT_TRUE(retried()) << "no certification failure in " << saved.load() << " saves";
  std::string failures;
  for (const std::string& line : logMessages()) {
    if (line.rfind("Ошибка", 0) == 0 || line.rfind(retry, 0) == 0) failures += line + "\n";
  }
  EXPECT_EQ(refused.load(), 0) << failures;
  EXPECT_EQ(db().scalar("select count(*) from d_order"), std::to_string(saved.load()));
  db().exec("drop trigger cluster_race_save");
  db().exec("drop table cluster_race");
}

TEST_F(ClusterTest, AReadyDishMarkedThroughOneNodeReachesThePollerOnAnother) {
  platform::db::ConnectionParams params = db().params();
  params.host = fNodes[1].name() + "," + fNodes[2].name() + "," + fNodes[0].name();
  platform::db::Connection conPush(params);
  platform::Mutex lock;
  TNotificationThread poller{conPush, [&] { return std::unique_lock<platform::Mutex>(lock); }};
  std::vector<int> lines;
  poller.fsendMessageThread = [](const std::string&, int) {};
  poller.fFunctSendMessageNotification = [&](const TMessageNotification& aLine) {
    lines.push_back(aLine.idTOrder);
    return true;
  };
  ASSERT_TRUE(poller.RunCycle());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(conPush.nodeName(), fNodes[1].name());
  EXPECT_TRUE(conPush.onGaleraNode());
  // The kitchen marks the dish through node 1; the poller's next cycle, on node 2, sees it.
  db().exec(
      "insert into d_order (id, idout, changeid, employeeid, idautomated_point, closed, printed, "
      "creationdt, totalsum) values (900, '1', 7, 12, 1, 0, 0, now(), 100); insert into t_order "
      "(id, orderid, itemid, coocked) values (901, 900, 101, 2)");
  ASSERT_TRUE(poller.RunCycle());
  EXPECT_EQ(lines, std::vector<int>{901});
}

}  // namespace
