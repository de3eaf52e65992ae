// A save's time on the three-node Galera cluster against the single server, and the longest pause
// the phones see when the node their host uses is killed. bench/cluster.sh starts both servers:
// the single one in TRIVODESK_TEST_DB_*, the cluster's node 1 in BENCH_CLUSTER_DB_{PORT,PASSWORD}
// (same host and user), its nodes in TRIVODESK_TEST_CLUSTER_NODES and its folder in
// TRIVODESK_TEST_CLUSTER_DIR.
//
// The save is SaveOrder in this process (no HTTP), a new order of two lines on table 3, one saver
// after another: the same statements on both, so the ratio is what the cluster adds to a save
// (the certification round at COMMIT and, on the cluster, the causal wait of each read). Five
// repetitions of 200 saves each, the two kinds in random order within a repetition; the ratio is
// taken repetition by repetition and printed as median, min and max.
//
// Then 16 savers run on the cluster, the node in use (the list's first) is killed with SIGKILL
// after 2 s, and the longest save, the time from the kill to the first save answered after it and
// the saves answered -1 are printed.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrderTestSupport.h"
#include "data/Classes.MySql.Query.h"
#include "support/DbTestEnv.h"

using namespace orderstest;
using Clock = std::chrono::steady_clock;

namespace {

std::string Env(const char* aName) {
  const char* v = std::getenv(aName);
  return v ? v : "";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ms per save over aCount saves, one after another.
double TimeSaves(TOrderMethods& aOrders, const std::string& aTag, int aCount) {
  const auto begin = Clock::now();
  for (int k = 0; k < aCount; ++k) {
    Json doc = newOrder(aTag + "-" + std::to_string(k), 3);
    doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
    doc["OrderDetailInsert"].push_back(insertLine(103, "50", "2", "100"));
    if (aOrders.SaveOrder(encode(doc)) <= 0) {
      std::cerr << "a save failed: " << aTag << "-" << k << "\n";
      std::exit(1);
    }
  }
  return Ms(Clock::now() - begin) / aCount;
}

}  // namespace

int main() {
  if (Env("TRIVODESK_TEST_CLUSTER_NODES").empty() || Env("BENCH_CLUSTER_DB_PORT").empty()) {
    std::cerr << "run bench/cluster.sh: it starts the single server and the cluster\n";
    return 2;
  }
  clearLog();
  testsupport::PosDatabase single("bench_cluster_single");
  SeedPointOfSale(single);
  const std::string singlePort = Env("TRIVODESK_TEST_DB_PORT");
  const std::string singlePassword = Env("TRIVODESK_TEST_DB_PASSWORD");
  setenv("TRIVODESK_TEST_DB_PORT", Env("BENCH_CLUSTER_DB_PORT").c_str(), 1);
  setenv("TRIVODESK_TEST_DB_PASSWORD", Env("BENCH_CLUSTER_DB_PASSWORD").c_str(), 1);
  testsupport::PosDatabase cluster("bench_cluster_nodes");
  SeedPointOfSale(cluster);
  platform::db::ConnectionParams clusterParams = cluster.params();
  clusterParams.host = Env("TRIVODESK_TEST_CLUSTER_NODES");

  TOrderMethods orders;
  std::mt19937 random(std::random_device{}());
  std::vector<double> ratios;
  std::vector<double> singleMs, clusterMs;
  constexpr int kSaves = 200;
  for (int rep = 0; rep < 5; ++rep) {
    double ms[2] = {0, 0};
    int order[2] = {0, 1};
    std::shuffle(order, order + 2, random);
    for (int kind : order) {
      TConnectionRing::instance().configure(kind == 0 ? single.params() : clusterParams);
      const std::string tag = std::string(kind == 0 ? "S" : "C") + std::to_string(rep);
      TimeSaves(orders, tag + "w", 20);  // the ring's sessions opened
      ms[kind] = TimeSaves(orders, tag, kSaves);
    }
    singleMs.push_back(ms[0]);
    clusterMs.push_back(ms[1]);
    ratios.push_back(ms[1] / ms[0]);
    std::cout << "repetition " << rep + 1 << ": single " << ms[0] << " ms, cluster " << ms[1]
              << " ms per save, ratio " << ms[1] / ms[0] << "\n";
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::cout << "save on the cluster / on the single server: median " << median(ratios) << " (min "
            << *std::min_element(ratios.begin(), ratios.end()) << ", max "
            << *std::max_element(ratios.begin(), ratios.end()) << "); medians " << median(singleMs)
            << " ms and " << median(clusterMs) << " ms\n";

  // The node in use killed under 16 savers.
  TConnectionRing::instance().configure(clusterParams);
  std::ifstream pidFile(Env("TRIVODESK_TEST_CLUSTER_DIR") + "/node1/mysqld.pid");
  pid_t pid = 0;
  pidFile >> pid;
  struct Saved {
    int id;
    Clock::time_point begin, end;
  };
  std::mutex mutex;
  std::vector<Saved> saves;
  std::atomic<bool> stop{false};
  std::vector<std::thread> savers;
  for (int c = 0; c < 16; ++c) {
    savers.emplace_back([&, c] {
      for (int k = 0; !stop.load(); ++k) {
        Json doc = newOrder("K-" + std::to_string(c) + "-" + std::to_string(k), 0);
        doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
        Saved s{0, Clock::now(), {}};
        s.id = orders.SaveOrder(encode(doc));
        s.end = Clock::now();
        std::lock_guard lock(mutex);
        saves.push_back(s);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto killedAt = Clock::now();
  if (pid <= 0 || kill(pid, SIGKILL) != 0) {
    std::cerr << "cannot kill node 1\n";
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(15));
  stop = true;
  for (std::thread& t : savers) t.join();
  double longest = 0, resumed = -1;
  int refused = 0, answered = 0;
  for (const Saved& s : saves) {
    longest = std::max(longest, Ms(s.end - s.begin));
    if (s.id <= 0) {
      ++refused;
      continue;
    }
    ++answered;
    if (s.begin > killedAt && (resumed < 0 || Ms(s.end - killedAt) < resumed)) {
      resumed = Ms(s.end - killedAt);
    }
  }
  std::cout << "node 1 killed under 16 savers: " << answered << " saves answered with an id, "
            << refused << " with -1; the longest save took " << longest
            << " ms; the first save begun after the kill was answered " << resumed
            << " ms after it\n";
  return 0;
}
