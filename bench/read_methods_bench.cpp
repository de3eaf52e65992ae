// GetDishInfo for a menu of 5,000 entries: one call through the HTTP server and the REST frame
// (ring connections, the two statements, JSON, wire text, HTTP) beside the same menu statement
// run directly on the client library with the whole result fetched, in the same run.
//
// Baselines: the statement in a session of its own (connect, query, fetch every row, close), as
// each helper operation has it, and the statement alone on a connection kept open.
// Needs TRIVODESK_TEST_DB_*: run it through bench/run read-methods.
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/MenuStatements.h"
#include "api/MethodCatalogue.h"
#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "support/BenchDb.h"
#include "support/HttpClient.h"
#include "support/LocalService.h"
#include "support/RatioReporter.h"

namespace {

constexpr int kMenuEntries = 5000;
constexpr int kGroups = 50;
const char* const kDatabase = "bench_read_methods";

// The menu statement GetDishInfo sends for a point with a menu.
const char* const kMenuSql = kMenuDishesSql;

platform::db::ConnectionParams gParams;

// The POS schema, point 1 selling from menu 5, and 5,000 menu entries (50 groups) over as many
// items, every tenth item with an item discount.
void prepareDatabase() {
  benchsupport::MysqlHandle m = benchsupport::createPosDatabase(gParams, kDatabase);
  benchsupport::execAll(
      m.get(),
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
      "INSERT INTO s_automated_point (id, name, menuid, blockzerosale) VALUES (1, 'Касса', 5, 1)");
  std::string items = "INSERT INTO s_items (id, name, parentid, isgroup, price, weight) VALUES ";
  std::string entries =
      "INSERT INTO t_menu_items (id, menuid, itemid, parentid, isgroup, name, price) VALUES ";
  std::string discounts = "INSERT INTO t_discount_items (discountid, itemid) VALUES ";
  for (int i = 1; i <= kMenuEntries; ++i) {
    const bool group = i <= kGroups;
    const std::string id = std::to_string(i);
    const std::string parent = group ? "0" : std::to_string(1 + i % kGroups);
    const std::string name = (group ? "'Раздел " : "'Блюдо ") + id + "'";
    const std::string price = group ? "NULL" : std::to_string(i % 400) + ".5";
    const std::string sep = i == 1 ? "" : ",";
    items += sep + "(" + id + ", " + name + ", " + parent + ", " + (group ? "1" : "0") + ", " +
             price + ", 0.25)";
    entries += sep + "(" + id + ", 5, " + id + ", " + parent + ", " + (group ? "1" : "0") + ", " +
               name + ", " + price + ")";
    if (i % 10 == 0) discounts += std::string(i == 10 ? "" : ",") + "(1, " + id + ")";
  }
  benchsupport::execAll(m.get(), items + ";" + entries + ";" + discounts);
  gParams.database = kDatabase;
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
  for (auto _ : state) {
    benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase);
    benchmark::DoNotOptimize(fetchWholeResult(m.get(), state));
  }
}
BENCHMARK(BM_MenuStatementOwnSession)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MenuStatementOpenConnection(benchmark::State& state) {
  benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fetchWholeResult(m.get(), state));
  }
}
BENCHMARK(BM_MenuStatementOpenConnection)->UseRealTime()->Unit(benchmark::kMillisecond);

// The layers one by one, each adding one step to the one before: the database layer (a ring
// connection, the statement, the whole result stored), the method (both statements and the JSON
// object), the frame without sockets (arguments, session, wire text).
void BM_LayerQueryHelper(benchmark::State& state) {
  for (auto _ : state) {
    TQueryHandle q = TQueryHelper::getQuery(kMenuSql);
    q->open();
    benchmark::DoNotOptimize(q->recordCount());
  }
}
BENCHMARK(BM_LayerQueryHelper)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LayerMethod(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TheServerWaiter().GetDishInfo());
  }
}
BENCHMARK(BM_LayerMethod)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LayerFrame(benchmark::State& state) {
  TMethodList methods;
  AppendApiMethods(methods);
  const TMethodCatalogue catalogue(std::move(methods));
  TDMWeb web(catalogue);
  platform::http::Request request;
  request.method = "GET";
  request.target = "/datasnap/rest/TServerWaiterClass/GetDishInfo";
  for (auto _ : state) benchmark::DoNotOptimize(web.HandleRequest(request).body.size());
}
BENCHMARK(BM_LayerFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// The phone's call: GET over a kept-alive HTTP connection to the real server and frame.
void BM_GetDishInfoOverHttp(benchmark::State& state) {
  TMethodList methods;
  AppendApiMethods(methods);
  benchsupport::LocalService service(std::move(methods));
  httptest::Client client(service.port());
  const std::string target = service.target("GetDishInfo");
  httptest::Reply reply;
  for (auto _ : state) {
    reply = client.get(target);
    if (reply.status != 200 || reply.body.find("\"DishListCount\":\"5000\"") == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + reply.body.substr(0, 200)).c_str());
      break;
    }
  }
  state.counters["body_bytes"] = static_cast<double>(reply.body.size());
}
BENCHMARK(BM_GetDishInfoOverHttp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gParams = benchsupport::serverParams();
  prepareDatabase();
  TConnectionRing::instance().configure(gParams);
  benchmark::Initialize(&argc, argv);
  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("BM_GetDishInfoOverHttp", "BM_MenuStatementOwnSession", 1.25);
  reporter.printRatio("BM_GetDishInfoOverHttp", "BM_MenuStatementOpenConnection", 1.25);
  // Where the time goes, layer by layer, in units of the bare statement (no target).
  const double bare = reporter.time("BM_MenuStatementOwnSession");
  const char* layers[] = {"BM_LayerQueryHelper", "BM_LayerMethod", "BM_LayerFrame",
                          "BM_GetDishInfoOverHttp"};
  for (const char* layer : layers) {
    const double t = reporter.time(layer);
    if (t > 0 && bare > 0) std::printf("layer %s / bare statement = %.3f\n", layer, t / bare);
  }
  return 0;
}
