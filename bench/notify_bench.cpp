// The notification subsystem's costs, each beside its baseline in the same run:
//   - GetMessage for a waiter with 10 new entries, with 1,000 and with 100,000 entries in the
//     queue (the per-waiter index: the cost follows what is returned, not the queue's size), and
//     the queue's own view alone;
//   - GetMessage returning 1 and 100 entries (it reads the local-notification setting from the
//     database once per answer, so 100 entries cost little more than 1);
//   - one poller cycle over 10,000 new ready lines with the real handler (each line queued, the
//     setting read once for the cycle, local notifications on as by default, so nothing is
//     pushed), and a cycle in which every line is known already, beside the bare statement on the
//     client library over a kept connection that reads the rows into the same records.
// Needs TRIVODESK_TEST_DB_*: run it through bench/run notify.
#include <mysql.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "data/Classes.MySql.Query.h"
#include "notify/Classes.Notification.h"
#include "notify/ShowOrderTable.h"
#include "notify/Statements.h"
#include "notify/utils.h"
#include "support/BenchDb.h"
#include "support/RatioReporter.h"

namespace {

constexpr int kReadyLines = 10000;
constexpr int kWaiters = 50;
constexpr int kTargetWaiter = 7;
constexpr int kNewEntries = 10;
const char* const kDatabase = "bench_notify";

platform::db::ConnectionParams gParams;

// The POS schema, point 1 in shift 10, 1,000 open orders of 50 waiters with 10 ready lines each.
void prepareDatabase() {
  benchsupport::MysqlHandle m =
      benchsupport::createPosDatabase(gParams, kDatabase, benchsupport::PosSchema::Pos);
  benchsupport::execAll(
      m.get(),
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1'),"
      " ('waiter_local_notification', '1');"
      "INSERT INTO s_automated_point (id, name) VALUES (1, 'Зал');"
      "INSERT INTO d_changes (id, idautomated_point) VALUES (10, 1);"
      "INSERT INTO s_objects (id, name) VALUES (1, 'Стол 1'), (2, 'Стол 2');"
      "INSERT INTO s_items (id, name) VALUES (1, 'Суп'), (2, 'Чай'), (3, 'Салат')");
  std::string orders =
      "INSERT INTO d_order (id, idout, creationdt, changeid, employeeid, objectid, totalsum,"
      " idautomated_point, closed, printed) VALUES ";
  std::string lines = "INSERT INTO t_order (id, orderid, itemid, coocked) VALUES ";
  for (int o = 1; o <= kReadyLines / 10; ++o) {
    orders += std::string(o == 1 ? "" : ",") + "(" + std::to_string(o) + ", '" + std::to_string(o) +
              "', NOW(), 10, " + std::to_string(o % kWaiters) + ", " + std::to_string(1 + o % 2) +
              ", 1234.5, 1, 0, 0)";
    for (int k = 0; k < 10; ++k) {
      const int id = (o - 1) * 10 + k + 1;
      lines += std::string(id == 1 ? "" : ",") + "(" + std::to_string(id) + ", " +
               std::to_string(o) + ", " + std::to_string(1 + id % 3) + ", " +
               std::to_string(2 + id % 2) + ")";
    }
  }
  benchsupport::execAll(m.get(), orders + ";" + lines);
  gParams.database = kDatabase;
}

// The queue with `aEntries` entries over 50 waiters; the id after which the target waiter has
// exactly kNewEntries entries.
int fillQueue(TShowOrderTable& aTable, int aEntries) {
  aTable.Close();
  aTable.Open();
  TMessageNotification line;
  line.msgTable = "Стол 1 (счет 12)";
  line.msgItems = "готово блюдо: Суп";
  line.TotalSum = 1234.5;
  for (int i = 1; i <= aEntries; ++i) {
    line.idTOrder = 100000 + i;
    line.EmpId = i % kWaiters;
    aTable.Append(line);
  }
  const auto mine = aTable.Filter(kTargetWaiter, 0);
  return mine.at(mine.size() - kNewEntries - 1).id;
}

void BM_QueueView(benchmark::State& state) {
  TShowOrderTable table;
  const int after = fillQueue(table, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto view = table.Filter(kTargetWaiter, after);
    if (view.size() != kNewEntries) state.SkipWithError("wrong view");
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_QueueView)->Arg(1000)->Arg(100000);

void BM_GetMessage(benchmark::State& state) {
  const int after = fillQueue(mtShowOrder(), static_cast<int>(state.range(0)));
  TNotifyMethods& server = TheNotifyMethods();
  for (auto _ : state) {
    TWireObject answer = server.GetMessage(kTargetWaiter, after);
    if (answer.text.size() < 40 * kNewEntries) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GetMessage)->Arg(1000)->Arg(100000)->UseRealTime();

// GetMessage returning state.range(0) entries, from a queue of 10,000 (200 per waiter).
void BM_GetMessageEntries(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  fillQueue(mtShowOrder(), 10000);
  const auto mine = mtShowOrder().Filter(kTargetWaiter, 0);
  const int after = mine.at(mine.size() - entries - 1).id;
  TNotifyMethods& server = TheNotifyMethods();
  for (auto _ : state) {
    TWireObject answer = server.GetMessage(kTargetWaiter, after);
    if (answer.text.size() < 40 * entries) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GetMessageEntries)->Arg(1)->Arg(100)->UseRealTime();

// The poller with the handler the service gives it (the queue's GetTOrderToMemTable), past its
// first cycle. state.range(0): 1 — every line is new in each cycle (the queue is emptied before
// it, outside the timing), 0 — every line is known already.
void BM_PollerCycle(benchmark::State& state) {
  const bool fresh = state.range(0) == 1;
  platform::Mutex lock;
  platform::db::Connection conPush(gParams);
  TNotificationThread poller(conPush, [&lock] { return std::unique_lock<platform::Mutex>(lock); });
  poller.fsendMessageThread = [](const std::string&, int) {};
  poller.fFunctSendMessageNotification = [](const TMessageNotification& aLine) {
    return GetTOrderToMemTable(aLine);
  };
  FirstPollDone.store(true);
  TShowOrderTable& queue = mtShowOrder();
  queue.Close();
  queue.Open();
  if (!fresh) poller.RunCycle();
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      queue.Close();
      queue.Open();
      state.ResumeTiming();
    }
    if (!poller.RunCycle() || queue.RecordCount() != kReadyLines) {
      state.SkipWithError("wrong cycle");
      break;
    }
  }
  FirstPollDone.store(false);
  state.SetItemsProcessed(state.iterations() * kReadyLines);
}
BENCHMARK(BM_PollerCycle)
    ->ArgName("new")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same statement, rows read into the same record, over a kept connection.
void BM_BareStatement(benchmark::State& state) {
  benchsupport::MysqlHandle m = benchsupport::connect(gParams, kDatabase);
  const std::string sql = notify_sql::kReadyLines;
  for (auto _ : state) {
    if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0) {
      state.SkipWithError(mysql_error(m.get()));
      break;
    }
    MYSQL_RES* res = mysql_store_result(m.get());
    long rows = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      TMessageNotification line;
      line.EmpId = row[0] ? std::atoi(row[0]) : 0;
      line.msgTable = row[1] ? row[1] : "";
      line.msgItems = row[2] ? row[2] : "";
      line.TotalSum = row[3] ? std::atof(row[3]) : 0;
      line.idTOrder = std::atoi(row[4]);
      benchmark::DoNotOptimize(line);
      ++rows;
    }
    mysql_free_result(res);
    if (rows != kReadyLines) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * kReadyLines);
}
BENCHMARK(BM_BareStatement)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gParams = benchsupport::serverParams();
  prepareDatabase();
  TConnectionRing::instance().configure(gParams);
  benchsupport::Initialize(&argc, argv);
  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("BM_QueueView/100000", "BM_QueueView/1000", 2.0);
  reporter.printRatio("BM_GetMessage/100000", "BM_GetMessage/1000", 2.0);
  reporter.printRatio("BM_GetMessageEntries/100", "BM_GetMessageEntries/1", 2.0);
  reporter.printRatio("BM_PollerCycle/new:1", "BM_BareStatement", 1.5);
  reporter.printRatio("BM_PollerCycle/new:0", "BM_BareStatement", 1.25);
  return 0;
}
