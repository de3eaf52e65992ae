// One query-helper operation (take a ring connection, connect, one SELECT, disconnect) beside the
// same operation written directly on the client library, the cost of the session's sql_mode
// statement on connecting, and the ring's throughput with twenty threads. Needs
// TRIVODESK_TEST_DB_*: run it through bench/run query-helper.
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "support/BenchDb.h"
#include "support/RatioReporter.h"

namespace {

const char* kSql = "SELECT key_value FROM c_base WHERE key_name = 'idap'";

void prepareDatabase(platform::db::ConnectionParams& p) {
  platform::db::Connection admin(p);
  platform::db::Query q(admin);
  for (const char* sql :
       {"DROP DATABASE IF EXISTS bench_query_helper", "CREATE DATABASE bench_query_helper",
        "CREATE TABLE bench_query_helper.c_base (id INT AUTO_INCREMENT PRIMARY KEY, key_name "
        "VARCHAR(50), key_value VARCHAR(255))",
        "INSERT INTO bench_query_helper.c_base (key_name, key_value) VALUES ('idap', '1')"}) {
    q.setSql(sql);
    q.execute();
  }
  p.database = "bench_query_helper";
}

platform::db::ConnectionParams gParams;

// Connect, one SELECT, disconnect on the client library; with the session's sql_mode statement
// that every connection of the plug-in runs on connecting, or without it. "" or the error.
std::string directOnce(bool withSessionInit) {
  MYSQL* m = mysql_init(nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (withSessionInit) mysql_options(m, MYSQL_INIT_COMMAND, platform::db::kSessionInit);
  if (!mysql_real_connect(m, gParams.host.c_str(), gParams.user.c_str(), gParams.password.c_str(),
                          gParams.database.c_str(), gParams.port, nullptr, 0) ||
      mysql_real_query(m, kSql, std::strlen(kSql)) != 0) {
    std::string error = mysql_error(m);
    mysql_close(m);
    return error;
  }
  MYSQL_RES* res = mysql_store_result(m);
  MYSQL_ROW row = mysql_fetch_row(res);
  benchmark::DoNotOptimize(std::atoi(row[0]));
  mysql_free_result(res);
  mysql_close(m);
  return {};
}

void directOperation(benchmark::State& state, bool withSessionInit) {
  for (auto _ : state) {
    const std::string error = directOnce(withSessionInit);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

// The session statement's cost measured in pairs: each round runs the operation without and with
// it, in alternating order, so that a load that changes during the run weighs on both alike.
// Prints the medians and the cost as a share of the operation without it.
void printSessionModeCost(int aRounds) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> without, with;
  for (int i = 0; i < aRounds; ++i) {
    for (bool init : {i % 2 == 0, i % 2 != 0}) {
      const auto begin = Clock::now();
      if (!directOnce(init).empty()) {
        std::printf("session sql_mode cost: not measured (the operation failed)\n");
        return;
      }
      (init ? with : without)
          .push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double a = median(without), b = median(with);
  std::printf(
      "session sql_mode, %d paired rounds: median %.1f us without, %.1f us with: %.1f us per "
      "operation = %.1f %% of a connect (target <= 15 %%)%s\n",
      aRounds, a, b, b - a, 100.0 * (b - a) / a, (b - a) / a <= 0.15 ? "" : "  ABOVE TARGET");
}

void BM_DirectLibmariadb(benchmark::State& state) { directOperation(state, false); }
BENCHMARK(BM_DirectLibmariadb)->UseRealTime();

void BM_DirectWithSessionMode(benchmark::State& state) { directOperation(state, true); }
BENCHMARK(BM_DirectWithSessionMode)->UseRealTime();

void BM_HelperGetValue(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TQueryHelper::getValue(kSql, "key_value"));
  }
}
BENCHMARK(BM_HelperGetValue)->UseRealTime();

void BM_RingTwentyThreads(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TQueryHelper::getValue(kSql, "key_value"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingTwentyThreads)->Threads(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  gParams = benchsupport::serverParams();
  prepareDatabase(gParams);
  TConnectionRing::instance().configure(gParams);
  benchsupport::Initialize(&argc, argv);
  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The helper against the same work done directly (its sessions set their sql_mode too), and
  // what setting the session's sql_mode costs one operation.
  reporter.printRatio("BM_HelperGetValue", "BM_DirectWithSessionMode", 1.10);
  reporter.printRatio("BM_DirectWithSessionMode", "BM_DirectLibmariadb", 1.15);
  printSessionModeCost(2000);
  return 0;
}
