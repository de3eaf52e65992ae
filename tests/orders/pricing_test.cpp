// The discount and service recalculation of a new order, one row per branch: the discount rows
// the POS holds, then what the lines and the header carry afterwards and the trace lines that the
// branch writes. The recalculation's clock is set to a fixed local time, and the table runs on
// each day of one week, so every weekday's branch runs on every run.
#include <gtest/gtest.h>

#include <chrono>

#include "OrderTestSupport.h"

using namespace orderstest;

namespace {

// Client 30 holds discount 20, valid at point 1 unless a case says otherwise.
constexpr const char* kClientDiscount =
    "insert into t_discount_clients (discountid, clientid) values (20, 30);";
// Kept apart from the client's row so that a case can tie the discount to another point instead.
// Point 1 is the one newOrder names.
constexpr const char* kAtPoint1 = "insert into t_discount_ap (discountid, apid) values (20, 1);";

// The discount's own row, always id 20 as in the other helpers. A `service` of -1 means that the
// discount has no service percent of its own, and the point's is expected instead. `perItem` 1
// makes the rows of itemRow count. The two cafe flags decide whether the discount's service and
// its percent are applied to lines that no such row covers.
std::string discount(const std::string& percent, const std::string& service, int perItem,
                     const std::string& serviceInCafe, const std::string& discountsInCafe) {
  // The values go into the SQL unquoted, and the statement ends in a semicolon so that the
  // helpers' results can be joined and run in one exec.
  return "insert into s_discount (id, percentvalue, servicepercent, usePositionDiscount, "
         "useserviceincafe, usediscountsincafe) values (20, " +
         percent + ", " + service + ", " + std::to_string(perItem) + ", " + serviceInCafe + ", " +
         discountsInCafe + ");";
}

// Covers one item with percents of its own: "5" and "7" on a line of 200 give a discount of 10 and
// a service of 14. A row with a discount of "0" still covers its item, which differs from having
// no row: the line then does not count as uncovered.
std::string itemRow(int item, const std::string& disc, const std::string& service) {
  return "insert into t_discount_items (discountid, itemid, discountpercent, servicepercent) "
         "values (20, " +
         std::to_string(item) + ", " + disc + ", " + service + ");";
}

using LocalTime = std::chrono::local_time<std::chrono::milliseconds>;

// Monday 21 December 2026 + `day` days (0 = Monday), at `time` past midnight.
LocalTime onDay(int day, std::chrono::milliseconds time = std::chrono::hours(12)) {
  using namespace std::chrono;
  // A local_time carries no time zone, so the weekday and hour are the same on every machine. For
  // example, day 2 with 12 hours and 300 ms is Wednesday 23 December, 12:00:00.300.
  return local_days{year{2026} / December / 21} + days{day} + time;
}

// The day the recalculation's clock shows: 0 = Monday ... 6 = Sunday.
int gToday = 0;

// A window row: `hours` is "timestart, timeend"; `days` the value of every day column, `today`
// that of the clock's day's column (NULL: as the others).
std::string window(const std::string& hours, int days, const std::string& today = "NULL") {
  // `hours` is pasted in as SQL, quotes included, so that a case can also pass NULL for one end of
  // the window.
  std::string sql =
      "insert into t_discount_time (discountid, timestart, timeend, one, two, three, four, five, "
      "six, seven) values (20, " +
      hours;
  // The columns one to seven are Monday to Sunday; all of them get the same value first.
  for (int d = 1; d <= 7; ++d) sql += ", " + std::to_string(days);
  sql += ");";
  // "NULL" is only a marker for "leave today's column alone"; it never reaches the SQL.
  if (today != "NULL") {
    // Indexed by gToday, which must be 0 to 6 when `today` is given.
    static constexpr const char* kDayColumns[] = {"one",  "two", "three", "four",
                                                  "five", "six", "seven"};
    // last_insert_id() is the row inserted just above on the same connection, so the update has to
    // follow its insert directly. With two windows joined, each update therefore changes its own
    // row. On a Wednesday, window(kAllDay, 1, "0") leaves every day at 1 except `three`, which
    // becomes 0.
    sql += std::string("update t_discount_time set ") + kDayColumns[gToday] + " = " + today +
           " where id = last_insert_id();";
  }
  return sql;
}

// A time range that does not hold the clock's time of day (noon).
std::string outOfHours() { return "'23:00:00', '23:59:59'"; }

constexpr const char* kAllDay = "'00:00:00', '23:59:59'";

// One row of the table: what is set up, what order is saved, and what must be found afterwards.
// The rows are initialised by position, so a new field belongs at the end, with a default, or
// every row has to change.
struct BranchCase {
  const char* name;
  // SQL run before the save; empty when the case needs no discount rows.
  std::string setup;
  // 30 holds the discount of kClientDiscount, 31 holds none.
  int clientId;
  // 3 is the table with its own 5 % service, 4 the table with -1, and 0 means no table; the last
  // two fall back to the point's 10 %.
  int objectId;
  // per line "discountsum|servicesum"; line 1: item 101, 2 x 100 = 200; line 2: item 103, 50
  std::vector<std::string> lines;
  std::string header;  // "discountid|discountpercent|servicepercent"
  // Expected in this order, though other lines may come between. The opening and closing lines are
  // left out because they carry the order's id, which is known only after the save.
  std::vector<std::string> trace;
  std::vector<std::string> absent;  // lines the branch must not write
  bool windowApplies = false;       // ApplyTimeDiscount runs (Friday then writes a trace line)
};

// Shared by the cases where the table's service applies, whether no valid discount was found or
// its window is not in force.
const char* kTableTrace5 =
    "vObjServicePercent <> -1; Скидка со стола; t_order.servicesum=:ObjServicePercent";

// A function and not a constant, because window() reads gToday while the rows are built: the table
// has to be made anew for each day.
std::vector<BranchCase> branchCases() {
  // The discount belongs to client 30 and is valid at point 1; a case adds only the discount's own
  // row and what hangs on it.
  const std::string both = std::string(kClientDiscount) + kAtPoint1;
  // Percents are taken of the line's full sum, and service is not reduced by the discount: with 20
  // % and 15 %, the line of 200 carries 40 and 30, not 40 and 24. In the first per-item case item
  // 101 has its own 5 % and 7 %, giving 10 and 14, while item 103 is uncovered and gets the
  // discount's 10 % and the point's 10 % of 50, so 5 and 5. A window that is not in force drops
  // the discount altogether and leaves the table's 5 %, so 10 and 2.5.
  return {
      {"no discount: the table's service",
       "",
       31,
       3,
       {"0|10", "0|2.5"},
       "0|0|5",
       {"vDiscountId: -1", "vDisClientId: -1", "vClientId: 31", "Скидка со стола", "Стол: 3",
        kTableTrace5,
        "vObjServicePercent <> -1; Скидка со стола; d_order.servicepercent=:ObjServicePercent"},
       {"нашел скидку: 20"}},
      {"discount not valid at the point",
       std::string(kClientDiscount) +
           "insert into t_discount_ap (discountid, apid) values (20, 2);" +
           discount("10", "-1", 0, "1", "1"),
       30,
       3,
       {"0|10", "0|2.5"},
       "0|0|5",
       {"vDiscountId: -1", "vDisClientId: 20", "vClientId: 30", kTableTrace5},
       {"нашел скидку: 20"}},
      {"no table: the point's service",
       "",
       31,
       0,
       {"0|20", "0|5"},
       "0|0|10",
       {"Скидка со стола",
        "Скидка со стола; Нет стола!; t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
        "Скидка со стола; Нет стола!; d_order.servicepercent=S_AUTOMATED_POINT.servicepercent"},
       {"Стол: 0"}},
      {"table without a percent: the point's service",
       "",
       31,
       4,
       {"0|20", "0|5"},
       "0|0|10",
       {"Стол: 4",
        "vObjServicePercent = -1; Скидка со стола; "
        "t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
        "vObjServicePercent = -1; Скидка со стола; "
        "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent"},
       {}},
      {"per-item, uncovered lines, the point's service",
       both + discount("10", "-1", 1, "1", "1") + itemRow(101, "5", "7"),
       30,
       3,
       {"10|14", "5|5"},
       "20|10|10",
       {"нашел скидку: 20", "расчет скидок, если нет временных скидок", "vUsePositionDiscount = 1",
        "d_order.discountid=:discountid, d_order.servicepercent=:servicepercent",
        "t_order.discountsum=t_discount_items.discountpercent, "
        "servicesum.servicepercent=t_discount_items.servicepercentt",
        "vCntDisPos > 0",
        "vCntDisPos > 0; update t_order o join t_discount_items t on t.discountid = :discountid",
        "vCntDisPos > 0; vServicePercent = -1; t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
        "vCntDisPos > 0; vServicePercent = -1; "
        "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent",
        "vCntDisPos > 0; vUseDiscountsInCafe = 1; (t_discount_items) "
        "t_order.discountsum=s_discount.percentvalue",
        "vCntDisPos > 0; vUseDiscountsInCafe = 1; d_order.discountpercent=s_discount.percentvalue"},
       {"Скидка со стола"}},
      {"per-item, uncovered lines, the discount's service",
       both + discount("10", "12", 1, "1", "0") + itemRow(101, "5", "7"),
       30,
       3,
       {"10|14", "0|6"},
       "20|0|12",
       {"vCntDisPos > 0",
        "vCntDisPos > 0; vServicePercent <> -1; t_order.servicesum=s_discount.servicepercent",
        "vCntDisPos > 0; vServicePercent <> -1; d_order.servicepercent=s_discount.servicepercent"},
       {"vCntDisPos > 0; vUseDiscountsInCafe = 1; "
        "d_order.discountpercent=s_discount.percentvalue"}},
      {"per-item, every line covered",
       both + discount("10", "12", 1, "1", "0") + itemRow(101, "5", "7") + itemRow(103, "0", "3"),
       30,
       3,
       {"10|14", "0|1.5"},
       "20|0|12",
       {"vUsePositionDiscount = 1",
        "d_order.discountid=:discountid, d_order.servicepercent=:servicepercent"},
       {"vCntDisPos > 0", "Скидка со стола"}},
      {"order-wide with the discount's service",
       both + discount("20", "15", 0, "1", "1"),
       30,
       3,
       {"40|30", "10|7.5"},
       "20|20|15",
       {"vUsePositionDiscount <> 1", "vUsePositionDiscount <> 1; vUseServiceInCafe = 1",
        "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent <> -1; "
        "t_order.servicesum=s_discount.servicepercent",
        "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent <> -1; "
        "d_order.servicepercent=s_discount.servicepercent",
        "vUsePositionDiscount <> 1; vUseDiscountsInCafe = 1; "
        "t_order.discountsum=s_discount.percentvalue",
        "vUsePositionDiscount <> 1; vUseDiscountsInCafe = 1; "
        "d_order.discountpercent=s_discount.percentvalue",
        "vUsePositionDiscount <> 1; d_order.discountid=:discountid"},
       {"Скидка со стола"}},
      {"order-wide with the point's service",
       both + discount("20", "-1", 0, "1", "0"),
       30,
       3,
       {"0|20", "0|5"},
       "20|0|10",
       {"vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent = -1; "
        "t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
        "vUsePositionDiscount <> 1; vUseServiceInCafe = 1; vServicePercent = -1; "
        "d_order.servicepercent=S_AUTOMATED_POINT.servicepercent",
        "vUsePositionDiscount <> 1; d_order.discountid=:discountid"},
       {}},
      {"order-wide without service",
       both + discount("20", "15", 0, "0", "1"),
       30,
       3,
       {"40|0", "10|0"},
       "20|20|0",
       {"vUsePositionDiscount <> 1",
        "vUsePositionDiscount <> 1; vUseDiscountsInCafe = 1; "
        "t_order.discountsum=s_discount.percentvalue"},
       {"vUsePositionDiscount <> 1; vUseServiceInCafe = 1", "Скидка со стола"}},
      {"window in force",
       both + discount("20", "15", 0, "1", "1") + window(kAllDay, 1),
       30,
       3,
       {"40|30", "10|7.5"},
       "20|20|15",
       {"нашел скидку: 20", "ушел считать скидку по времени/дням недели",
        "Скидка по времени/дням недели, aUseServiceIncafe = 1",
        "Скидка по времени/дням недели, t_order.servicesum=s_discount.servicepercent",
        "Скидка по времени/дням недели, d_order.servicepercent=s_discount.servicepercent",
        "aUseDiscountsInCafe = 1 Скидка по времени/дням недели, "
        "t_order.discountsum=s_discount.percentvalue",
        "aUseDiscountsInCafe = 1 Скидка по времени/дням недели, "
        "d_order.discountpercent=s_discount.percentvalue"},
       {"Скидка со стола", "расчет скидок, если нет временных скидок"},
       true},
      {"window in force, per-item with the point's service",
       both + discount("20", "-1", 1, "1", "0") + itemRow(101, "5", "7") +
           window("NULL, '23:59:59'", 1),
       30,
       3,
       {"10|14", "0|5"},
       "20|0|10",
       {"Позиционная скидка по времени/дням недели, добавил в d_order, discountid, servicepercent",
        "Позиционная скидка по времени/дням недели, добавил в t_order, discountsum",
        "Скидка по времени/дням недели, t_order.servicesum=S_AUTOMATED_POINT.servicepercent",
        "Скидка по времени/дням недели, d_order.servicepercent=S_AUTOMATED_POINT.servicepercent"},
       {"Скидка со стола"},
       true},
      {"window in force whose flags write nothing",
       both + discount("20", "15", 0, "0", "1") + window(kAllDay, 1),
       30,
       3,
       {"0|0", "0|0"},
       "0|0|0",
       {"ушел считать скидку по времени/дням недели"},
       {"Скидка со стола",
        "aUseDiscountsInCafe = 1 Скидка по времени/дням недели, "
        "t_order.discountsum=s_discount.percentvalue"},
       true},
      {"window on other days",
       both + discount("20", "15", 0, "1", "1") + window(kAllDay, 1, "0"),
       30,
       3,
       {"0|10", "0|2.5"},
       "0|0|5",
       {"ушел считать скидку по времени/дням недели", kTableTrace5},
       {"Скидка по времени/дням недели, aUseServiceIncafe = 1"}},
      {"window out of hours",
       both + discount("20", "15", 0, "1", "1") + window(outOfHours(), 1),
       30,
       3,
       {"0|10", "0|2.5"},
       "0|0|5",
       {kTableTrace5},
       {}},
      {"window spanning midnight",
       both + discount("20", "15", 0, "1", "1") + window("'23:59:59', '00:00:00'", 1),
       30,
       3,
       {"0|10", "0|2.5"},
       "0|0|5",
       {kTableTrace5},
       {}},
      {"second window row ignored",
       both + discount("20", "15", 0, "1", "1") + window(kAllDay, 1, "0") + window(kAllDay, 1),
       30,
       3,
       {"0|10", "0|2.5"},
       "0|0|5",
       {kTableTrace5},
       {}},
  };
}

// Adds nothing to the fixture; the name groups these tests, and each starts with a newly seeded
// database and its own fOrders.
class RecalcOrderDiscountsTest : public OrdersDbTest {};

// Runs the whole table once per weekday. The expected amounts are the same on all seven days; only
// the Friday trace line differs.
TEST_F(RecalcOrderDiscountsTest, Branches) {
  int n = 0;
  // The loop variable is the global itself, since window() and the clock must agree on the day.
  for (gToday = 0; gToday < 7; ++gToday) {
    const bool friday = gToday == 4;
    // The day is captured by value, so the clock does not depend on later changes of gToday.
    fOrders.SetLocalClock([day = gToday] { return onDay(day); });
    for (const BranchCase& c : branchCases()) {
      // Shown as 1 to 7, matching the day columns one to seven.
      SCOPED_TRACE(c.name + std::string(", day ") + std::to_string(gToday + 1));
      // The database is seeded once per test, not per case. Without this a discount or window of
      // the previous case would still apply, and the queries below, which name no order, would
      // return its rows too. The seeded point, tables and items stay.
      db().exec(
          "delete from d_order; delete from t_order; delete from s_discount; delete from "
          "t_discount_clients; delete from t_discount_ap; delete from t_discount_time; delete from "
          "t_discount_items");
      if (!c.setup.empty()) db().exec(c.setup);
      // Emptied after the setup and before the save, so that the log read below belongs to this
      // case alone.
      clearLog();
      // `n` keeps counting across the days, so no guid is used twice.
      Json doc = newOrder("R-" + std::to_string(++n), c.objectId, c.clientId);
      // This line goes in first and so is the first of the two in `c.lines`, which are read back
      // by id.
      doc["OrderDetailInsert"].push_back(insertLine(101, "100", "2", "200"));
      doc["OrderDetailInsert"].push_back(insertLine(103, "50", "1", "50"));
      const int id = fOrders.SaveOrder(encode(doc));
      // Nothing below makes sense without an order, so a failed save ends the test here instead of
      // only being noted.
      ASSERT_GT(id, 0);
      const std::string sid = std::to_string(id);
      // Adding 0e0 turns the decimal into a double, which drops trailing zeros: 2.5000 reads as
      // 2.5 and 10.0000 as 10.
      EXPECT_EQ(db().rows("select round(discountsum, 4) + 0e0, round(servicesum, 4) + 0e0 from "
                          "t_order order by "
                          "id"),
                c.lines);
      EXPECT_EQ(db().scalar("select concat_ws('|', discountid, round(discountpercent, 4) + 0e0, "
                            "round(servicepercent, 4) + 0e0) from d_order"),
                c.header);
      // A copy, because the two framing lines with this order's id are added around the expected
      // ones.
      auto trace = c.trace;
      trace.insert(trace.begin(), "-=Для заказа: " + sid + ", начал пересчет скидок=-");
      trace.push_back("-=Для заказа: " + sid + ", пересчет скидок закончил=-");
      const auto log = logMessages();
      EXPECT_TRUE(containsInOrder(log, trace));
      // containsInOrder lets extra lines pass, so unwanted ones are looked for here. Whole lines
      // are compared: a longer line that merely starts with an absent text does not fail the case.
      for (const std::string& line : log) {
        for (const std::string& absent : c.absent) EXPECT_NE(line, absent);
      }
      // Friday writes a further line once the window has applied.
      const bool hasFridayLine =
          std::find(
              log.begin(), log.end(),
              "if CompareDateTime(vCurTime, vQuery.FieldByName(timeend).AsDateTime) = -1 then "
              "begin") != log.end();
      // Checked both ways: the line must be there on Friday when the window applied, and missing
      // on other days or when it did not.
      EXPECT_EQ(hasFridayLine, friday && c.windowApplies);
    }
  }
}

TEST_F(RecalcOrderDiscountsTest, WindowEndIsExactToTheMillisecond) {
  // A window that ends at 12:00:00 holds noon itself, and is over a few hundred milliseconds
  // into that second: then the table's service applies.
  using namespace std::chrono;
  struct Case {
    milliseconds time;
    const char* header;
  };
  int n = 0;
  // The header here is only the discount id and the service percent: 15 from the discount while
  // the window holds, 5 from the table once it is over.
  for (const Case& c : {Case{hours(12), "20|15"}, Case{hours(12) + milliseconds(300), "0|5"}}) {
    SCOPED_TRACE(c.time.count());
    db().exec(
        "delete from d_order; delete from t_order; delete from s_discount; delete from "
        "t_discount_clients; delete from t_discount_ap; delete from t_discount_time");
    // Every day column is 1 and no `today` is passed, so the result hangs on the time alone.
    db().exec(std::string(kClientDiscount) + kAtPoint1 + discount("20", "15", 0, "1", "1") +
              window("'00:00:00', '12:00:00'", 1));
    fOrders.SetLocalClock([t = onDay(2, c.time)] { return t; });
    clearLog();
    Json doc = newOrder("E-" + std::to_string(++n), 3, 30);
    doc["OrderDetailInsert"].push_back(insertLine(101, "100", "2", "200"));
    ASSERT_GT(fOrders.SaveOrder(encode(doc)), 0);
    EXPECT_EQ(db().scalar("select concat_ws('|', discountid, servicepercent) from d_order"),
              c.header);
  }
  // The log was cleared at the start of each round, so this sees only the save at 12:00:00.300:
  // the window was looked at, and then the table's service was used.
  EXPECT_TRUE(containsInOrder(logMessages(), {"ушел считать скидку по времени/дням недели",
                                              "Скидка со стола", kTableTrace5}));
}

TEST_F(RecalcOrderDiscountsTest, UnreadableWindowTimeEndsTheSave) {
  // MySQL's TIME type accepts hours above 23, so the insert succeeds and the trouble comes only
  // when the save reads the window. All days are 1 because this test sets no clock and may run on
  // any weekday.
  db().exec(std::string(kClientDiscount) + kAtPoint1 + discount("20", "15", 0, "1", "1") +
            "insert into t_discount_time (discountid, timestart, timeend, one, two, three, four, "
            "five, six, seven) values (20, '25:00:00', '26:00:00', 1, 1, 1, 1, 1, 1, 1)");
  Json doc = newOrder("W-1", 3, 30);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "2", "200"));
  EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -1);
  // The save is undone: neither the order nor its line stays.
  EXPECT_EQ(db().scalar("select count(*) from d_order"), "0");
  // Counted as well as the header, since an undone header alone would leave the line without its
  // order.
  EXPECT_EQ(db().scalar("select count(*) from t_order"), "0");
  // The failure is the last thing logged. Only the start of the line is compared, as the error's
  // own text follows it.
  EXPECT_EQ(logMessages().back().rfind("Ошибка при сохранении счета: ", 0), 0u);
}

}  // namespace
