// GetDishInfo for a menu of 500 and of 5,000 entries: one call through the HTTP server and the
// REST frame (a kept ring session, the two statements, the wire text, HTTP) beside the same menu
// statement run directly on the client library with the whole result fetched, in the same run.
// The two menus live in one database; each benchmark points the point of sale at its menu before
// it runs, so that the bare statement reads exactly the rows the method reads.
//
// Baseline: the statement alone on a bare connection that is already open, as the ring's kept
// sessions are; the statement in a session of its own (connect, query, fetch every row, close) is
// measured beside it for comparison.
// Needs TRIVODESK_TEST_DB_*: run it through bench/run read-methods.
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "api/MenuStatements.h"
#include "api/MethodCatalogue.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "support/BenchDb.h"
#include "support/HttpClient.h"
#include "support/LocalService.h"
#include "support/RatioReporter.h"

namespace {

constexpr int kGroups = 50;
// The pair the targets judge (the call over HTTP, the statement on an open connection) is also
// measured call by call side by side (BM_GetDishInfoPaired) in more repetitions than the rest: the
// database server's own execution is most of either's time (ten to twenty times the client's CPU
// at 500 entries) and moves with the machine's load within seconds, which two benchmarks run
// apart in time, even interleaved, take as a difference between them.
constexpr int kJudgedRepetitions = 15;
// Menu id of the menu with that many entries.
int menuOf(std::int64_t aEntries) { return aEntries == 500 ? 7 : 5; }
const char* const kDatabase = "bench_read_methods";

// The menu statement GetDishInfo sends for a point with a menu.
const char* const kMenuSql = kMenuDishesSql;

platform::db::ConnectionParams gParams;

// The CPU time of the whole process (every thread: the HTTP server's, the client's), which the
// benchmark's own CPU column, the main thread's alone, leaves out; the database server is another
// process and is not in it.
double processCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The process's CPU per iteration since aStart, in milliseconds, as a counter.
void countProcessCpu(benchmark::State& state, double aStart) {
  state.counters["process_cpu_ms"] = benchmark::Counter(
      (processCpuSeconds() - aStart) * 1000, benchmark::Counter::kAvgIterations);
}

benchsupport::MysqlHandle gAdmin;

// Menu aMenuId of aEntries entries (the first 50 groups) over as many items of its own, every tenth
// item with an item discount.
void insertMenu(int aMenuId, int aEntries, int aFirstId) {
  std::string items = "INSERT INTO s_items (id, name, parentid, isgroup, price, weight) VALUES ";
  std::string entries =
      "INSERT INTO t_menu_items (id, menuid, itemid, parentid, isgroup, name, price) VALUES ";
  std::string discounts = "INSERT INTO t_discount_items (discountid, itemid) VALUES ";
  for (int n = 1; n <= aEntries; ++n) {
    const int i = aFirstId + n;
    const bool group = n <= kGroups;
    const std::string id = std::to_string(i);
    const std::string parent = group ? "0" : std::to_string(aFirstId + 1 + n % kGroups);
    const std::string name = (group ? "'Раздел " : "'Блюдо ") + std::to_string(n) + "'";
    const std::string price = group ? "NULL" : std::to_string(n % 400) + ".5";
    const std::string sep = n == 1 ? "" : ",";
    items += sep + "(" + id + ", " + name + ", " + parent + ", " + (group ? "1" : "0") + ", " +
             price + ", 0.25)";
    entries += sep + "(" + id + ", " + std::to_string(aMenuId) + ", " + id + ", " + parent + ", " +
               (group ? "1" : "0") + ", " + name + ", " + price + ")";
    if (n % 10 == 0) discounts += std::string(n == 10 ? "" : ",") + "(1, " + id + ")";
  }
  benchsupport::execAll(gAdmin.get(), items + ";" + entries + ";" + discounts);
}

// The POS schema, point 1, menu 7 of 500 entries and menu 5 of 5,000.
void prepareDatabase() {
  gAdmin = benchsupport::createPosDatabase(gParams, kDatabase);
  benchsupport::execAll(
      gAdmin.get(),
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
      "INSERT INTO s_automated_point (id, name, menuid, blockzerosale) VALUES (1, 'Касса', 5, 1)");
  insertMenu(5, 5000, 0);
  insertMenu(7, 500, 100000);
  gParams.database = kDatabase;
}

// Points the point of sale at the menu of aEntries entries.
void selectMenu(std::int64_t aEntries) {
  benchsupport::execAll(gAdmin.get(), "UPDATE s_automated_point SET menuid = " +
                                          std::to_string(menuOf(aEntries)) + " WHERE id = 1");
}

std::size_t fetchWholeResult(MYSQL* aM, benchmark::State& aState) {
  if (mysql_real_query(aM, kMenuSql, std::strlen(kMenuSql)) != 0) {
    aState.SkipWithError(mysql_error(aM));
    return 0;
  }
  MYSQL_RES* res = mysql_store_result(aM);
  std::size_t bytes = 0;
  const unsigned fields = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* lengths = mysql_fetch_lengths(res);
    for (unsigned i = 0; i < fields; ++i) bytes += row[i] ? lengths[i] : 0;
  }
  mysql_free_result(res);
  return bytes;
}

void BM_MenuStatementOwnSession(benchmark::State& state) {
  selectMenu(state.range(0));
  for (auto _ : state) {
    benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase);
    benchmark::DoNotOptimize(fetchWholeResult(m.get(), state));
  }
}
BENCHMARK(BM_MenuStatementOwnSession)
    ->Arg(500)
    ->Arg(5000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MenuStatementOpenConnection(benchmark::State& state) {
  selectMenu(state.range(0));
  benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase);
  const double cpu = processCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fetchWholeResult(m.get(), state));
  }
  countProcessCpu(state, cpu);
}
BENCHMARK(BM_MenuStatementOpenConnection)
    ->Arg(500)
    ->Arg(5000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The layers one by one, each adding one step to the one before: the database layer (a ring
// connection, the statement, the whole result stored), the method (both statements and the JSON
// object), the frame without sockets (arguments, session, wire text).
void BM_LayerQueryHelper(benchmark::State& state) {
  selectMenu(state.range(0));
  for (auto _ : state) {
    TQueryHandle q = TQueryHelper::getQuery(kMenuSql);
    q->open();
    benchmark::DoNotOptimize(q->recordCount());
  }
}
BENCHMARK(BM_LayerQueryHelper)->Arg(500)->Arg(5000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LayerMethod(benchmark::State& state) {
  selectMenu(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(TheServerWaiter().GetDishInfo());
  }
}
BENCHMARK(BM_LayerMethod)->Arg(500)->Arg(5000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LayerFrame(benchmark::State& state) {
  selectMenu(state.range(0));
  TMethodList methods;
  AppendApiMethods(methods);
  const TMethodCatalogue catalogue(std::move(methods));
  TDMWeb web(catalogue);
  platform::http::Request request;
  request.method = "GET";
  request.target = "/datasnap/rest/TServerWaiterClass/GetDishInfo";
  for (auto _ : state) benchmark::DoNotOptimize(web.HandleRequest(request).body.size());
}
BENCHMARK(BM_LayerFrame)->Arg(500)->Arg(5000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The phone's call: GET over a kept-alive HTTP connection to the real server and frame.
void BM_GetDishInfoOverHttp(benchmark::State& state) {
  selectMenu(state.range(0));
  TMethodList methods;
  AppendApiMethods(methods);
  benchsupport::LocalService service(std::move(methods));
  httptest::Client client(service.port());
  const std::string target = service.target("GetDishInfo");
  httptest::Reply reply;
  const double cpu = processCpuSeconds();
  for (auto _ : state) {
    reply = client.get(target);
    if (reply.status != 200 ||
        reply.body.find("\"DishListCount\":\"" + std::to_string(state.range(0)) + "\"") ==
            std::string::npos) {
      state.SkipWithError(("unexpected answer: " + reply.body.substr(0, 200)).c_str());
      break;
    }
  }
  countProcessCpu(state, cpu);
  state.counters["body_bytes"] = static_cast<double>(reply.body.size());
}
BENCHMARK(BM_GetDishInfoOverHttp)
    ->Arg(500)
    ->Arg(5000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same two side by side: each iteration makes one call over HTTP and runs the statement once
// on an open bare connection, in turn which goes first, each timed alone; the repetition's ratio is
// the calls' time over the statements'. Both see the same moment of the machine.
void BM_GetDishInfoPaired(benchmark::State& state) {
  selectMenu(state.range(0));
  TMethodList methods;
  AppendApiMethods(methods);
  benchsupport::LocalService service(std::move(methods));
  httptest::Client client(service.port());
  const std::string target = service.target("GetDishInfo");
  benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase);
  const std::string count = "\"DishListCount\":\"" + std::to_string(state.range(0)) + "\"";
  using Clock = std::chrono::steady_clock;
  Clock::duration overHttp{}, bare{};
  bool httpFirst = true;
  for (auto _ : state) {
    Clock::duration pair{};
    for (int step = 0; step < 2; ++step) {
      const auto start = Clock::now();
      if ((step == 0) == httpFirst) {
        const httptest::Reply reply = client.get(target);
        const auto took = Clock::now() - start;
        if (reply.status != 200 || reply.body.find(count) == std::string::npos) {
          state.SkipWithError(("unexpected answer: " + reply.body.substr(0, 200)).c_str());
          return;
        }
        overHttp += took;
        pair += took;
      } else {
        benchmark::DoNotOptimize(fetchWholeResult(m.get(), state));
        const auto took = Clock::now() - start;
        bare += took;
        pair += took;
      }
    }
    httpFirst = !httpFirst;
    state.SetIterationTime(std::chrono::duration<double>(pair).count());
  }
  if (bare.count() > 0) {
    state.counters["ratio"] = std::chrono::duration<double>(overHttp).count() /
                              std::chrono::duration<double>(bare).count();
  }
}
BENCHMARK(BM_GetDishInfoPaired)
    ->Arg(500)
    ->Arg(5000)
    ->Repetitions(kJudgedRepetitions)
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gParams = benchsupport::serverParams();
  prepareDatabase();
  TConnectionRing::instance().configure(gParams);
  benchsupport::Initialize(&argc, argv);
  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [size, target] : {std::pair{"/500", 1.25}, std::pair{"/5000", 1.10}}) {
    const std::string http = std::string("BM_GetDishInfoOverHttp") + size;
    // Judged by the pair measured call by call; the two benchmarks apart beside it.
    benchsupport::RatioReporter::printSpread(
        http + " / statement on an open connection, call by call side by side",
        reporter.counter(std::string("BM_GetDishInfoPaired") + size, "ratio"), target);
    reporter.printRatio(http, std::string("BM_MenuStatementOpenConnection") + size, target);
    const benchsupport::Spread own =
        reporter.ratio(http, std::string("BM_MenuStatementOwnSession") + size);
    if (own.n)
      std::printf("ratio %s / statement in its own session = %.3f (min %.3f, max %.3f)\n",
                  http.c_str(), own.median, own.min, own.max);
    // Where the time goes, layer by layer, in units of the bare statement (no target).
    for (const char* layer : {"BM_LayerQueryHelper", "BM_LayerMethod", "BM_LayerFrame"}) {
      const benchsupport::Spread r = reporter.ratio(
          std::string(layer) + size, std::string("BM_MenuStatementOpenConnection") + size);
      if (r.n)
        std::printf("layer %s%s / bare statement = %.3f (min %.3f, max %.3f)\n", layer, size,
                    r.median, r.min, r.max);
    }
  }
  return 0;
}
