// SaveOrder of a new 10-line order on a table: one call through the HTTP server and the REST
// frame (Base64 and JSON, the ring, every statement of the save, the recalculation, the totals,
// the log lines, HTTP) beside the same statements run directly on the client library in the same
// run, twice: each statement group on a fresh connection (connect, statements, fetch, close), as
// a save ran when every helper operation had a session of its own (the old design's floor), and
// all of them on one connection in one transaction, as the save's unit of work runs them (the
// floor of the design as it is).
//
// Needs TRIVODESK_TEST_DB_*: run it through bench/run save-order.
#include <mysql.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/uClassServerWaiter.h"
#include "data/Classes.MySql.Query.h"
#include "orders/Catalogue.h"
#include "support/BenchDb.h"
#include "support/HttpClient.h"
#include "support/LocalService.h"
#include "support/RatioReporter.h"

namespace {

constexpr int kLines = 10;
constexpr int kIterations = 100;
const char* const kDatabase = "bench_save_order";

platform::db::ConnectionParams gParams;

// Runs one statement and fetches its whole result; returns the first column of the first row.
std::string run(MYSQL* aM, const std::string& aSql) {
  if (mysql_real_query(aM, aSql.data(), aSql.size()) != 0) {
    throw std::runtime_error(std::string("statement failed: ") + mysql_error(aM) + ": " + aSql);
  }
  std::string first;
  if (MYSQL_RES* res = mysql_store_result(aM)) {
    if (MYSQL_ROW row = mysql_fetch_row(res)) first = row[0] ? row[0] : "";
    mysql_free_result(res);
  }
  return first;
}

// Where the statements of one save go: a fresh connection per statement group, or the save's
// one connection.
MYSQL* gShared = nullptr;

// One group of statements: on the shared connection when there is one, else on a fresh one.
std::string session(const std::vector<std::string>& aStatements) {
  benchsupport::MysqlHandle fresh;
  MYSQL* m = gShared;
  if (!m) {
    fresh = benchsupport::connect(gParams, kDatabase);
    m = fresh.get();
  }
  std::string last;
  for (const std::string& sql : aStatements) last = run(m, sql);
  return last;
}

// The POS schema; point 1 (10 % service) is current, shift 7 open, table 3 with 5 % service,
// workplace number 2, items 1..10 with printers.
void prepareDatabase() {
  benchsupport::MysqlHandle m = benchsupport::createPosDatabase(gParams, kDatabase);
  std::string items = "INSERT INTO s_items (id, name, parentid, isgroup, i_printer) VALUES ";
  for (int i = 1; i <= kLines; ++i) {
    items += std::string(i == 1 ? "" : ",") + "(" + std::to_string(i) + ", 'Блюдо " +
             std::to_string(i) + "', 0, 0, " + std::to_string(i % 3) + ")";
  }
  benchsupport::execAll(
      m.get(),
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1'), ('lastLocUpdated', "
      "NULL);"
      "INSERT INTO s_automated_point (id, name, servicepercent, printsubord) VALUES (1, "
      "'Зал', 10, 1);"
      "INSERT INTO d_changes (id, idautomated_point, dtopen, closed) VALUES (7, 1, NOW(), 0);"
      "INSERT INTO s_objects (id, name, servicepercent) VALUES (3, 'Стол 3', 5);"
      "INSERT INTO t_workplace (id, workplaceid) VALUES (9, 2);" +
          items);
  gParams.database = kDatabase;
}

void clearOrders() {
  benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase, CLIENT_MULTI_STATEMENTS);
  benchsupport::execAll(
      m.get(),
      "TRUNCATE TABLE d_order; TRUNCATE TABLE t_order; TRUNCATE TABLE t_object_design_link");
}

using Json = nlohmann::ordered_json;

Json orderDocument(const std::string& aGuid) {
  Json doc;
  doc["isNewOrder"] = "true";
  doc["OrderGuid"] = aGuid;
  doc["OrderObjectId"] = "3";
  doc["OrderSaleInfo"] = "0";
  doc["OrderIdAutomatedPoint"] = "1";
  doc["OrderClientId"] = "0";
  doc["OrderChangeId"] = "7";
  doc["OrderEmployeeId"] = "12";
  doc["OrderWpId"] = "2";
  doc["DeviceInfo"] = Json{{"model", "Pixel 8"}, {"os", "Android 14"}, {"app", "2.4.1"}};
  doc["discountid"] = "0";
  doc["OrderGuestCount"] = "4";
  doc["OrderNote"] = "у окна";
  doc["OrderTotalSum"] = "1250";
  Json lines = Json::array();
  for (int i = 1; i <= kLines; ++i) {
    Json line;
    line["DetailItemId"] = std::to_string(i);
    line["DetailPrice"] = "125";
    line["DetailSum"] = "250";
    line["DetailCntItem"] = "2";
    line["DetailDiscountSum"] = "0";
    line["DetailNote"] = i % 2 ? "без лука" : "";
    line["DetailMeasureId"] = "1";
    lines.push_back(line);
  }
  doc["OrderDetailInsert"] = lines;
  doc["OrderDetailUpdate"] = Json::array();
  doc["OrderClose"] = "false";
  return doc;
}

std::string base64(const std::string& aBytes) {
  static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < aBytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(aBytes[i]) << 16) |
                       (static_cast<unsigned char>(aBytes[i + 1]) << 8) |
                       static_cast<unsigned char>(aBytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += letters[(v >> s) & 63];
  }
  if (i + 1 == aBytes.size()) {
    const unsigned v = static_cast<unsigned char>(aBytes[i]) << 16;
    out += letters[(v >> 18) & 63];
    out += letters[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == aBytes.size()) {
    const unsigned v = (static_cast<unsigned char>(aBytes[i]) << 16) |
                       (static_cast<unsigned char>(aBytes[i + 1]) << 8);
    out += letters[(v >> 18) & 63];
    out += letters[(v >> 12) & 63];
    out += letters[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The URL segment: each "/" of the Base64 text percent-encoded, "+" left as it is.
std::string segment(const std::string& aBase64) {
  std::string out;
  for (char c : aBase64) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

const char* const kPointPercent =
    "SELECT s_automated_point.ID FROM c_base INNER JOIN s_automated_point ON "
    "(s_automated_point.ID = c_base.KEY_VALUE) WHERE UPPER(c_base.KEY_NAME) = UPPER('IDAP')";

// The statements of the same save, session by session, values written in as literals.
void saveDirectly(const std::string& aGuid) {
  const std::string g = "'" + aGuid + "'";
  session({"SELECT 1 FROM d_order where d_order.waiter_guid=" + g});
  const std::string maxIdOut = session(
      {"select max(cast(idout as SIGNED)) as idout from d_order where d_order.changeid = '7'"});
  const int idout = (maxIdOut.empty() ? 0 : std::stoi(maxIdOut)) + 1;
  session({"select id from t_workplace where workplaceid = 2"});
  session(
      {"SELECT table_name FROM information_schema.tables WHERE table_name = 'z_module_logs' "
       "LIMIT 1"});
  const std::string id = session(
      {"INSERT INTO d_order(idout, parentid,creationdt,changeid,employeeid,clientid,objectid,"
       "paymentid,servicepercent,handservicepercent,discountsum, printed,closed,note,guestcount,"
       "totalsum,idautomated_point,servicesum,handservicesum,sumfromclient,wpid,discountid,"
       "emp_pay,waiter_guid, guid) VALUES(" +
           std::to_string(idout) +
           ",0,now(), 7,12,0,3,0,0,0,NULL,0,0,'у окна',4,1250, 1,0,0,0,2,0,NULL," + g + "," + g +
           ")",
       "select last_insert_id() as last_id"});
  session({"insert into t_object_design_link(objectid, orderid) values(3, " + id + ");"});
  session({"UPDATE c_base SET key_value=now() WHERE key_name='lastLocUpdated'"});
  for (int i = 1; i <= kLines; ++i) {
    const std::string item = std::to_string(i);
    session(
        {"SELECT if(not t_discount_items.servicepercent is null,t_discount_items.servicepercent, "
         "if(not dip.servicepercent is null, dip.servicepercent, s_discount.servicepercent)) as "
         "servicepercenttarget FROM s_discount left join t_discount_items on s_discount.id = "
         "t_discount_items.discountid and t_discount_items.itemid=" +
             item +
             " left join t_discount_items dip on s_discount.id = dip.discountid and dip.itemid in "
             "(select parentid from s_items where id = " +
             item +
             ") left join t_discount_time on t_discount_time.discountid = s_discount.id left join "
             "t_discount_ap on t_discount_ap.discountid = s_discount.id left join "
             "t_discount_clients on s_discount.id = t_discount_clients.discountid where "
             "t_discount_ap.apid= 1 and t_discount_clients.clientid = 0 and "
             "(t_discount_time.datebegin < now() and t_discount_time.dateend > now() or "
             "((t_discount_time.datebegin is null) and  (t_discount_time.dateend is null))) limit "
             "1;",
         "SELECT * FROM s_objects where id = 3;"});
    const std::string printer = session(
        {"select case when coalesce(ap.menuid, 0) > 0 then tmi.printer else s_items.i_printer "
         "end as i_printer from s_items cross join (select menuid from s_automated_point where id "
         "in (select key_value from c_base where key_name = 'idap')) ap left join t_menu_items "
         "tmi on tmi.itemid = s_items.id and ap.menuid = tmi.menuid where s_items.id =" +
         item});
    session(
        {"insert into t_order(orderid, itemid, price, sum, quantity, dt, printed, printerid, "
         "complex, note, servicesum, discountsum, salesum, notedelete, measure_id)VALUES (" +
         id + ", " + item + ", 125, 250, 2, now(), 0, " + printer + ", 0, '" +
         (i % 2 ? "без лука" : "") + "', 0, 0, 262.5, '', 1);"});
  }
  session({"select clientid from d_order where id =" + id});
  session(
      {"select discountid from t_discount_clients where discountid > 0 and clientid = 0 limit "
       "1"});
  session(
      {"select discountid from t_discount_ap where discountid > 0 and discountid = -1 and "
       "apid = (" +
       std::string(kPointPercent) + ")"});
  session({"select objectid from d_order where id =" + id});
  session({"select servicepercent from s_objects where id =3"});
  session(
      {"update t_order set servicesum = ((sum * '5' / 100)), discountsum = 0 where orderid = "
       "'" +
       id + "'"});
  session(
      {"update d_order set discountid = 0, servicepercent = '5', discountsum = 0, "
       "discountpercent = 0  where id = '" +
       id + "'"});
  session({"UPDATE t_order SET salesum = (sum - discountsum + servicesum) where orderid = '" + id +
           "'"});
  session(
      {"UPDATE d_order SET servicesum = (SELECT sum(servicesum) FROM t_order where orderid = '" +
       id + "'), totalsum = (SELECT sum(salesum) FROM t_order where orderid = '" + id +
       "'), discountsum = (SELECT sum(discountsum) FROM t_order where orderid = '" + id +
       "') where id = '" + id + "'"});
}

void BM_SaveOrderStatementsDirect(benchmark::State& state) {
  clearOrders();
  int n = 0;
  for (auto _ : state) saveDirectly("direct-" + std::to_string(++n));
}
BENCHMARK(BM_SaveOrderStatementsDirect)
    ->UseRealTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

// The same statements on one connection in one transaction, opened and ended as a unit of work
// does it.
void BM_SaveOrderStatementsOneConnection(benchmark::State& state) {
  clearOrders();
  int n = 0;
  for (auto _ : state) {
    benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase);
    gShared = m.get();
    run(gShared, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    run(gShared, "SET autocommit = 0");
    run(gShared, "START TRANSACTION");
    run(gShared, "SAVEPOINT trivo_unit");
    saveDirectly("one-" + std::to_string(++n));
    run(gShared, "RELEASE SAVEPOINT trivo_unit");
    run(gShared, "COMMIT");
    gShared = nullptr;
  }
}
BENCHMARK(BM_SaveOrderStatementsOneConnection)
    ->UseRealTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

// Probe: the method called directly, without HTTP and the frame.
void BM_ProbeSaveOrderCall(benchmark::State& state) {
  clearOrders();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string doc = base64(orderDocument("call-" + std::to_string(++n)).dump());
    state.ResumeTiming();
    if (TheOrderMethods().SaveOrder(doc) <= 0) {
      state.SkipWithError("the save failed");
      break;
    }
  }
}
BENCHMARK(BM_ProbeSaveOrderCall)
    ->UseRealTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

// Saves side by side: 32 new orders of one shift per iteration, by one saver or by eight at once
// (four each), each a method call on its own thread as the request threads make them. The time
// per iteration of eight over that of one is the inverse of the gain in throughput.
constexpr int kSideBySideOrders = 32;
void BM_SaveOrderSideBySide(benchmark::State& state) {
  clearOrders();
  const int savers = static_cast<int>(state.range(0));
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<std::string>> docs(savers);
    for (int i = 0; i < kSideBySideOrders; ++i) {
      docs[i % savers].push_back(base64(
          orderDocument("side-" + std::to_string(savers) + "-" + std::to_string(++n)).dump()));
    }
    state.ResumeTiming();
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < savers; ++t) {
      threads.emplace_back([&, t] {
        for (const std::string& doc : docs[t]) {
          if (TheOrderMethods().SaveOrder(doc) <= 0) failed = true;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (failed) {
      state.SkipWithError("a save failed");
      break;
    }
  }
}
BENCHMARK(BM_SaveOrderSideBySide)
    ->Arg(1)
    ->Arg(8)
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The phone's call: GET over a kept-alive HTTP connection to the real server and frame.
void BM_SaveOrderOverHttp(benchmark::State& state) {
  clearOrders();
  TMethodList methods;
  AppendApiMethods(methods);
  AppendOrderMethods(methods);
  benchsupport::LocalService service(std::move(methods));
  httptest::Client client(service.port());
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = service.target(
        "SaveOrder", "/" + segment(base64(orderDocument("http-" + std::to_string(++n)).dump())));
    state.ResumeTiming();
    const httptest::Reply reply = client.get(target);
    if (reply.status != 200 || reply.body.find("{\"result\":[-") == 0) {
      state.SkipWithError(("unexpected answer: " + reply.body.substr(0, 200)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_SaveOrderOverHttp)
    ->UseRealTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gParams = benchsupport::serverParams();
  // The save's log lines go to a folder of the benchmark's own.
  std::string logDir =
      (std::filesystem::temp_directory_path() / "save-order-bench.XXXXXX").string();
  if (!mkdtemp(logDir.data())) return 1;
  setenv("XDG_DOWNLOAD_DIR", logDir.c_str(), 1);
  prepareDatabase();
  TConnectionRing::instance().configure(gParams);
  // Repetitions interleaved at random, so that a slow stretch of the machine weighs on both
  // sides alike; each ratio is taken repetition by repetition. Arguments given on the command
  // line win.
  benchsupport::Initialize(&argc, argv);
  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("time per order over HTTP: %.2f ms\n", reporter.time("BM_SaveOrderOverHttp"));
  reporter.printRatio("BM_SaveOrderOverHttp", "BM_SaveOrderStatementsOneConnection", 1.20);
  // Against the old design's floor: below 1 means the save is faster than a save that opened a
  // session per statement could ever be.
  reporter.printRatio("BM_SaveOrderOverHttp", "BM_SaveOrderStatementsDirect", 1.00);
  // Eight savers at once against one: at most a quarter of the time is four times the throughput.
  reporter.printRatio("BM_SaveOrderSideBySide/8", "BM_SaveOrderSideBySide/1", 0.25);
  std::filesystem::remove_all(logDir);
  return 0;
}
