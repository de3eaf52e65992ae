// One query-helper operation (take a ring connection, connect, one SELECT, disconnect) beside the
// same operation written directly on the client library, the cost of the session's sql_mode
// statement (sent with the first statement, and for comparison as an init command), and the ring's throughput with twenty threads. Needs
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

// How a direct operation treats the session's sql_mode statement.
enum class SessionInit {
  None,       // not sent
  Pipelined,  // right before the SELECT without waiting, as every session of the plug-in sends it
  Separate,   // as the client library's init command: a round trip of its own on connecting
};

// Connect, one SELECT, disconnect on the client library; "" or the error.
std::string directOnce(SessionInit aInit) {
  MYSQL* m = mysql_init(nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (aInit == SessionInit::Separate) {
    mysql_options(m, MYSQL_INIT_COMMAND, platform::db::kSessionInit);
  }
  const auto length = [](const char* aText) {
    return static_cast<unsigned long>(std::strlen(aText));
  };
  bool ok = mysql_real_connect(m, gParams.host.c_str(), gParams.user.c_str(),
                               gParams.password.c_str(), gParams.database.c_str(), gParams.port,
                               nullptr, 0) != nullptr;
  if (ok && aInit == SessionInit::Pipelined) {
    ok = mysql_send_query(m, platform::db::kSessionInit, length(platform::db::kSessionInit)) == 0 &&
         mysql_send_query(m, kSql, length(kSql)) == 0 && mysql_read_query_result(m) == 0 &&
         mysql_read_query_result(m) == 0;
  } else if (ok) {
    ok = mysql_real_query(m, kSql, length(kSql)) == 0;
  }
  if (!ok) {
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

// A connect and a disconnect alone, the unit the session statement's cost is given in.
bool connectOnce() {
  MYSQL* m = mysql_init(nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const bool ok = mysql_real_connect(m, gParams.host.c_str(), gParams.user.c_str(),
                                     gParams.password.c_str(), gParams.database.c_str(),
                                     gParams.port, nullptr, 0) != nullptr;
  mysql_close(m);
  return ok;
}

void directOperation(benchmark::State& state, SessionInit aInit) {
  for (auto _ : state) {
    const std::string error = directOnce(aInit);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

// The session statement's cost measured in rounds: each round runs a connect alone and the
// operation without the statement, with it as the plug-in sends it and with it as an init command,
// in an order that turns with the round, so that a load that changes during the run weighs on all
// alike. Prints the medians and each cost as a share of a connect.
void printSessionModeCost(int aRounds) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> connects, without, pipelined, separate;
  const auto micros = [](Clock::time_point aBegin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - aBegin).count();
  };
  for (int i = 0; i < aRounds; ++i) {
    for (int step = 0; step < 4; ++step) {
      const int which = (step + i) % 4;
      const auto begin = Clock::now();
      const bool ok = which == 0 ? connectOnce()
                                 : directOnce(which == 1   ? SessionInit::None
                                              : which == 2 ? SessionInit::Pipelined
                                                           : SessionInit::Separate)
                                       .empty();
      if (!ok) {
        std::printf("session sql_mode cost: not measured (the operation failed)\n");
        return;
      }
      (which == 0 ? connects : which == 1 ? without : which == 2 ? pipelined : separate)
          .push_back(micros(begin));
    }
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double connect = median(connects), a = median(without), b = median(pipelined),
               c = median(separate);
  std::printf(
      "session sql_mode, %d rounds, medians: connect and disconnect %.1f us; operation %.1f us "
      "without the statement, %.1f us with it as sent (ahead of the first statement): %.1f us "
      "= %.1f %% of a connect (target <= 15 %%)%s; as an init command it would be %.1f us = "
      "%.1f %%\n",
      aRounds, connect, a, b, b - a, 100.0 * (b - a) / connect,
      (b - a) / connect <= 0.15 ? "" : "  ABOVE TARGET", c, 100.0 * (c - a) / connect);
}

void BM_DirectLibmariadb(benchmark::State& state) { directOperation(state, SessionInit::None); }
BENCHMARK(BM_DirectLibmariadb)->UseRealTime();

void BM_DirectWithSessionMode(benchmark::State& state) {
  directOperation(state, SessionInit::Pipelined);
}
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
