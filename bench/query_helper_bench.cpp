// One query-helper operation (take a ring connection, connect, one SELECT, disconnect) beside the
// same operation written directly on the client library, and the ring's throughput with twenty
// threads. Needs TRIVODESK_TEST_DB_*: run it through bench/run query-helper.
#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

void BM_DirectLibmariadb(benchmark::State& state) {
  for (auto _ : state) {
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, gParams.host.c_str(), gParams.user.c_str(), gParams.password.c_str(),
                            gParams.database.c_str(), gParams.port, nullptr, 0) ||
        mysql_real_query(m, kSql, std::strlen(kSql)) != 0) {
      state.SkipWithError(mysql_error(m));
      mysql_close(m);
      break;
    }
    MYSQL_RES* res = mysql_store_result(m);
    MYSQL_ROW row = mysql_fetch_row(res);
    benchmark::DoNotOptimize(std::atoi(row[0]));
    mysql_free_result(res);
    mysql_close(m);
  }
}
BENCHMARK(BM_DirectLibmariadb)->UseRealTime();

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
  benchmark::Initialize(&argc, argv);
  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("BM_HelperGetValue", "BM_DirectLibmariadb", 1.10);
  return 0;
}
