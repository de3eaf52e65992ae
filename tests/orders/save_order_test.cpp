// SaveOrder and checkIdOrder against the real test server: what a save writes, in which order it
// logs, and what stays written after each kind of failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "OrderTestSupport.h"
#include "api/RequestContext.h"
#include "data/Classes.MySql.Query.h"
#include "platform/Database.h"
#include "platform/Regional.h"

using namespace orderstest;
using testsupport::fixturePath;

namespace {

class SaveOrderTest : public OrdersDbTest {
 protected:
  // The audit table exists only for the test that creates it: its presence is looked up
  // server-wide, and other suites share the server.
  struct ModuleLogTable {
    explicit ModuleLogTable(testsupport::PosDatabase& aDb) : fDb(aDb) {
      fDb.execFile(fixturePath("z_module_logs.sql"));
    }
    ~ModuleLogTable() { fDb.exec("DROP TABLE IF EXISTS z_module_logs"); }
    testsupport::PosDatabase& fDb;
  };

  std::string count(const std::string& table) {
    return db().scalar("select count(*) from " + table);
  }
  // A decimal in the regional form ("1,5" under ru_RU), as the phone sends it.
  static std::string regional(const std::string& dotted) {
    std::string text = dotted;
    for (char& c : text)
      if (c == '.') c = platform::Regional::current().decimalSeparator();
    return text;
  }
};

TEST_F(SaveOrderTest, NewOrderWithTwoLinesOnATable) {
  const ModuleLogTable moduleLog(db());
  Json doc = newOrder("G-1", 3);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "2", "200", "0", " суп \t"));
  doc["OrderDetailInsert"].push_back(insertLine(103, "50", "1", "50"));

  const int id = fOrders.SaveOrder(encode(doc));
  ASSERT_GT(id, 0);
  const std::string sid = std::to_string(id);

  // Table 3 carries 5 % service; the totals are recomputed from the lines.
  EXPECT_EQ(
      db().rows("select idout, parentid, changeid, employeeid, clientid, objectid, "
                "paymentid, guestcount, note, wpid, discountid, waiter_guid, guid, printed, "
                "closed, emp_pay, round(totalsum, 4) + 0e0, round(servicesum, 4) + 0e0, "
                "round(discountsum, 4) + 0e0, servicepercent, idautomated_point, "
                "abs(timestampdiff(second, creationdt, now())) < 120 from d_order"),
      std::vector<std::string>{"1|0|7|12|0|3|0|2|у окна|2|0|G-1|G-1|0|0|NULL|262.5|12.5|0|5|1|1"});
  EXPECT_EQ(
      db().rows(
          "select orderid, itemid, price, quantity, sum, printed, printerid, complex, "
          "note, round(servicesum, 4) + 0e0, round(discountsum, 4) + 0e0, round(salesum, 4) + 0e0, "
          "notedelete, measure_id, abs(timestampdiff(second, dt, now())) < 120 "
          "from t_order order by id"),
      (std::vector<std::string>{sid + "|101|100|2|200|0|4|0|суп|10|0|210||1|1",
                                sid + "|103|50|1|50|0|5|0||2.5|0|52.5||1|1"}));
  EXPECT_EQ(db().rows("select objectid, orderid from t_object_design_link"),
            std::vector<std::string>{"3|" + sid});
  EXPECT_EQ(db().scalar("select abs(timestampdiff(second, key_value, now())) < 120 from c_base "
                        "where key_name = 'lastLocUpdated'"),
            "1");
  // The workplace number 2 is mapped to its row 9; "idout" comes last in the device info.
  EXPECT_EQ(db().rows("select app_type, operation, wpid, employeeid, descr from z_module_logs"),
            std::vector<std::string>{
                R"(WAITER|ORDER_ADD|9|12|{"model":"Pixel","os":"Android 14","idout":"1"})"});

  const auto log = logMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "aJsonSave: " + doc.dump());
  EXPECT_TRUE(containsInOrder(
      log,
      {"save z_module_logs", "-=Для заказа: " + sid + ", начал пересчет скидок=-",
       "Скидка со стола", "Стол: 3", "-=Для заказа: " + sid + ", пересчет скидок закончил=-"}));
  // The save closes its REST session (it asks for service percents).
  EXPECT_TRUE(TRequestContext::current().closeSession());
  TRequestContext::current().reset();
}

TEST_F(SaveOrderTest, DuplicateGuidWritesNothing) {
  const ModuleLogTable moduleLog(db());
  db().exec("insert into d_order (id, idout, changeid, waiter_guid) values (40, '1', 7, 'G-dup')");
  Json doc = newOrder("G-dup", 3);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));

  EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -2);
  EXPECT_EQ(count("d_order"), "1");
  EXPECT_EQ(count("t_order"), "0");
  EXPECT_EQ(count("z_module_logs"), "0");
  EXPECT_EQ(count("t_object_design_link"), "0");
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"aJsonSave: " + doc.dump(), "Ошибка дубликат счета: G-dup"}));
}

TEST_F(SaveOrderTest, NewOrderVariants) {
  struct Case {
    const char* isNewOrder;
    const char* guests;
    int objectId;
    const char* storedGuests;
    bool linked;
  };
  const Case cases[] = {
      {"False", "0", 3, "1", true},   // only the exact text "false" changes an order
      {"true", "-3", 0, "1", false},  // no table: no link, lastLocUpdated untouched
      {"", "4", 4, "4", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isNewOrder + std::string("/") + c.guests);
    db().exec(
        "delete from d_order; delete from t_object_design_link; update c_base set "
        "key_value = '2000-01-01 00:00:00' where key_name = 'lastLocUpdated'");
    Json doc = newOrder("V-" + std::to_string(++n), c.objectId);
    doc["isNewOrder"] = c.isNewOrder;
    doc["OrderGuestCount"] = c.guests;
    const int id = fOrders.SaveOrder(encode(doc));
    ASSERT_GT(id, 0);
    EXPECT_EQ(db().scalar("select guestcount from d_order where id = " + std::to_string(id)),
              c.storedGuests);
    EXPECT_EQ(count("t_object_design_link"), c.linked ? "1" : "0");
    EXPECT_EQ(db().scalar("select key_value = '2000-01-01 00:00:00' from c_base where key_name = "
                          "'lastLocUpdated'"),
              c.linked ? "0" : "1");
  }
}

TEST_F(SaveOrderTest, ChangedOrderAddsAndChangesLines) {
  // An order on table 3 whose header carries 10 % service, no discount percent and a discount
  // id that the save must keep.
  db().exec(
      "insert into s_discount (id, percentvalue, servicepercent, usePositionDiscount) values "
      "(8, 3, -1, 0);"
      "insert into d_order (id, idout, changeid, clientid, objectid, servicepercent, "
      "discountpercent, discountid) values (50, '4', 7, 0, 3, 10, 0, 8);"
      "insert into t_order (id, orderid, itemid, price, quantity, sum, note) values "
      "(500, 50, 101, 100, 1, 100, 'old')");
  Json doc = newOrder("unused", 3);
  doc["isNewOrder"] = "false";
  doc["OrderId"] = "50";
  doc["OrderNote"] = "новая заметка";
  doc["OrderDetailInsert"].push_back(insertLine(102, "80", "2", "160", "5"));
  Json changed = insertLine(101, "999", "3", "300", "2", " as sent ");
  changed["DetailTOrderId"] = "500";
  doc["OrderDetailUpdate"].push_back(changed);

  ASSERT_EQ(fOrders.SaveOrder(encode(doc)), 50);

  EXPECT_EQ(
      db().rows("select note, discountid, round(servicesum, 4) + 0e0, round(totalsum, 4) + 0e0, "
                "round(discountsum, 4) + 0e0 from d_order"),
      std::vector<std::string>{"новая заметка|8|165.85|619.85|6"});
  // The changed line keeps its stored price; its discount is the unit discount times the
  // quantity; its service comes from the phone's price and the table's 5 %.
  EXPECT_EQ(
      db().rows("select price, quantity, sum, note, round(servicesum, 4) + 0e0, "
                "round(discountsum, 4) + 0e0, round(salesum, 4) + 0e0 from t_order where id = 500"),
      std::vector<std::string>{"100|3|300| as sent |149.85|6|443.85"});
  // The added line is priced from the header: 10 % service, 0 % discount replaces the phone's.
  const std::string added = db().scalar("select id from t_order where id <> 500");
  EXPECT_EQ(
      db().rows(
          "select itemid, price, quantity, round(servicesum, 4) + 0e0, "
          "round(discountsum, 4) + 0e0, round(salesum, 4) + 0e0 from t_order where id <> 500"),
      std::vector<std::string>{"102|80|2|16|0|176"});

  const auto log = logMessages();
  EXPECT_TRUE(containsInOrder(
      log, {"vlistItemOrder.Add(vOrderItem);", "Пересчет скидок для вновь добавленных товаров",
            "Начал пересчет вновь добавленных товаров для счета: 50",
            "for var iOrderItem: TOrderItem in alistItemOrder do begin v4",
            "vSql: select id from t_order where orderid = 50 and itemid = 102 and price = 80 and "
            "quantity = 2 order by id desc limit 1",
            "vOrderItemId: " + added, "vServicePercent: 10", "vDiscountPercent: 0",
            "vServicePercent для : " + added + ", vServicePercent:10",
            "vDiscountPercent для: " + added + ", vDiscountPercent:0"}));
  for (const auto& line : log) EXPECT_EQ(line.find("начал пересчет скидок"), std::string::npos);
}

TEST_F(SaveOrderTest, AddedLinesUnderPerItemDiscount) {
  // Header percents -1: the stored line values stay; the per-item rows then price item 102.
  db().exec(
      "insert into s_discount (id, percentvalue, servicepercent, usePositionDiscount) values "
      "(9, 3, -1, 1);"
      "insert into t_discount_items (discountid, itemid, discountpercent, servicepercent) values "
      "(9, 102, 5, 10);"
      "insert into d_order (id, idout, changeid, clientid, objectid, servicepercent, "
      "discountpercent, discountid) values (51, '5', 7, 0, 3, -1, -1, 9)");
  Json doc = newOrder("unused", 3);
  doc["isNewOrder"] = "false";
  doc["OrderId"] = "51";
  doc["OrderDetailInsert"].push_back(
      insertLine(102, regional("150.5"), "3", regional("451.5"), "1"));
  doc["OrderDetailInsert"].push_back(insertLine(103, "20", "1", "20", "2"));

  ASSERT_EQ(fOrders.SaveOrder(encode(doc)), 51);
  EXPECT_EQ(
      db().rows(
          "select itemid, round(discountsum, 4) + 0e0, round(servicesum, 4) + 0e0 from t_order "
          "order by id"),
      (std::vector<std::string>{"102|22.575|45.15", "103|2|0"}));
  EXPECT_TRUE(containsInOrder(
      logMessages(),
      {"vUsePositionDiscount = 1",
       "vSql: select id from t_order where orderid = 51 and itemid = 102 and price = 150.5 and "
       "quantity = 3 order by id desc limit 1"}));
}

TEST_F(SaveOrderTest, FractionalQuantityAndDiscountWithADot) {
  // "." in the quantity and the discount reads as the decimal separator in every locale.
  db().exec(
      "insert into d_order (id, idout, changeid, clientid, objectid, servicepercent, "
      "discountpercent, discountid) values (52, '6', 7, 0, 3, -1, -1, 0);"
      "insert into t_order (id, orderid, itemid, price, quantity, sum) values "
      "(600, 52, 101, 10, 1, 10)");
  Json doc = newOrder("unused", 3);
  doc["isNewOrder"] = "false";
  doc["OrderId"] = "52";
  doc["OrderDetailInsert"].push_back(insertLine(103, "10", "1.5", "15", "0.5"));
  Json changed = insertLine(101, "10", "2.5", "25", "0.5");
  changed["DetailTOrderId"] = "600";
  doc["OrderDetailUpdate"].push_back(changed);

  ASSERT_EQ(fOrders.SaveOrder(encode(doc)), 52);
  EXPECT_EQ(db().rows("select id, quantity, round(discountsum, 4) + 0e0 from t_order order by id"),
            (std::vector<std::string>{"600|2.5|1.25",
                                      db().scalar("select max(id) from t_order") + "|1.5|0.5"}));
}

TEST_F(SaveOrderTest, FailuresWriteNothing) {
  // Documents that do not read as JSON: only the document line, nothing written, the session
  // kept. A number beyond a double and a device info nested without end count among them.
  Json deep = newOrder("F-deep", 3);
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += R"({"a":)";
  nested += "1" + std::string(200000, '}');
  std::string deepText = deep.dump();
  deepText.replace(deepText.find(R"({"model")"), deep["DeviceInfo"].dump().size(), nested);
  for (const std::string& text :
       {std::string("not json"), std::string(R"({"isNewOrder":"true","OrderTotalSum":1e400})"),
        deepText}) {
    SCOPED_TRACE(text.substr(0, 60));
    clearLog();
    TRequestContext::Scope scope;
    EXPECT_EQ(fOrders.SaveOrder(base64(text)), -1);
    const std::string whole = "aJsonSave: " + text;
    const std::vector<std::string> messages = logMessages();
    ASSERT_EQ(messages.size(), 1u);
    if (whole.size() < 60 * 1024) {
      EXPECT_EQ(messages[0], whole);
    } else {
      // The log cuts a line at 64 KiB (time stamp included) and adds its full length.
      const std::size_t cut = messages[0].find("\u2026 (");
      ASSERT_NE(cut, std::string::npos);
      EXPECT_EQ(messages[0].substr(0, cut), whole.substr(0, cut));
      EXPECT_EQ(messages[0].substr(cut),
                "\u2026 (" + std::to_string(64 * 1024 - cut + whole.size()) + " bytes)");
    }
    EXPECT_FALSE(scope.context().closeSession());
  }
  EXPECT_EQ(count("d_order"), "0");

  // Valid JSON that is no object.
  clearLog();
  EXPECT_EQ(fOrders.SaveOrder(base64("[1]")), -1);
  ASSERT_EQ(logMessages().size(), 2u);
  EXPECT_EQ(logMessages()[1].rfind("Ошибка при сохранении счета: ", 0), 0u);

  // A missing "OrderDetailUpdate" fails after the header and the added lines: nothing stays.
  clearLog();
  Json doc = newOrder("F-1", 3);
  doc["OrderTotalSum"] = "77";
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
  doc.erase("OrderDetailUpdate");
  EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -1);
  EXPECT_EQ(count("d_order"), "0");
  EXPECT_EQ(count("t_order"), "0");
  EXPECT_EQ(logMessages().back(),
            "Ошибка при сохранении счета: В документе заказа нет ключа \"OrderDetailUpdate\"");

  // A line that is a number: the line before it goes as well.
  clearLog();
  doc = newOrder("F-2", 3);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
  doc["OrderDetailInsert"].push_back(5);
  doc["OrderDetailInsert"].push_back(insertLine(103, "50", "1", "50"));
  EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -1);
  EXPECT_EQ(count("d_order"), "0");
  EXPECT_EQ(count("t_order"), "0");
  EXPECT_EQ(logMessages().back().rfind("Ошибка при сохранении счета: ", 0), 0u);

  // A changed order without "OrderId" fails before its header statement.
  clearLog();
  doc = newOrder("unused", 3);
  doc["isNewOrder"] = "false";
  EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -1);
  EXPECT_EQ(logMessages().back(),
            "Ошибка при сохранении счета: В документе заказа нет ключа \"OrderId\"");

  // A changed order whose id is no integer fails in its header.
  clearLog();
  doc["OrderId"] = "x";
  EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -1);
  EXPECT_EQ(logMessages().back().rfind("Ошибка при сохранении шапки счета: ", 0), 0u);
}

// One row per place where a save can fail once it has begun to write. Each answers -1 with the
// line of its kind and leaves every table as it was; the retry with the same "OrderGuid" (the
// same document once the cause is gone, or the phone's corrected one) then saves the whole order.
class FailedSaveTest : public SaveOrderTest {
 protected:
  void SetUp() override {
    SaveOrderTest::SetUp();
    db().exec(
        "DROP TRIGGER IF EXISTS refuse_link; DROP TRIGGER IF EXISTS refuse_line;"
        "DROP TRIGGER IF EXISTS refuse_line_change; DROP TRIGGER IF EXISTS refuse_print");
  }
  // Everything a save writes to, row by row.
  std::vector<std::string> tables() {
    std::vector<std::string> all;
    for (const char* sql :
         {"select * from d_order order by id", "select * from t_order order by id",
          "select * from t_object_design_link order by objectid, orderid",
          "select * from c_base order by id", "select * from z_module_logs",
          "select * from r_print_order"}) {
      for (std::string& row : db().rows(sql)) all.push_back(sql + (": " + row));
    }
    return all;
  }
};

struct FailedSave {
  const char* name;
  std::function<Json()> document;
  std::string cause;                   // statements that make the save fail
  const char* logPrefix;               // the save's last log line starts with it
  std::string removeCause;             // "" when the document itself is the cause
  std::function<void(Json&)> correct;  // the phone's corrected document, with the same guid
};

constexpr const char* kSignal = " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = ";

Json twoLines(const std::string& guid, int objectId = 3) {
  Json doc = newOrder(guid, objectId);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "2", "200"));
  doc["OrderDetailInsert"].push_back(insertLine(103, "50", "1", "50"));
  return doc;
}

const char* const kHeaderLine = "Ошибка при сохранении шапки счета: ";
const char* const kSaveLine = "Ошибка при сохранении счета: ";

std::vector<FailedSave> failedSaves() {
  return {
      {"header statement: guest count is no number",
       [] {
         Json doc = twoLines("X-header");
         doc["OrderGuestCount"] = "two";
         return doc;
       },
       "", kHeaderLine, "", [](Json& doc) { doc["OrderGuestCount"] = "2"; }},
      {"table link refused after the header", [] { return twoLines("X-link"); },
       std::string("CREATE TRIGGER refuse_link BEFORE INSERT ON t_object_design_link") + kSignal +
           "'link refused'",
       kHeaderLine, "DROP TRIGGER refuse_link", nullptr},
      {"service percent text the parse refuses",
       [] {
         Json doc = twoLines("X-sale", 4);  // table 4 has no percent: "OrderSaleInfo" applies
         doc["OrderSaleInfo"] = "";
         return doc;
       },
       "", kSaveLine, "", [](Json& doc) { doc["OrderSaleInfo"] = "0"; }},
      {"second line's item is abc",
       [] {
         Json doc = twoLines("X-abc");
         doc["OrderDetailInsert"][1]["DetailItemId"] = "abc";
         return doc;
       },
       "", kSaveLine, "", [](Json& doc) { doc["OrderDetailInsert"][1]["DetailItemId"] = "103"; }},
      {"second line insert refused", [] { return twoLines("X-line"); },
       "CREATE TRIGGER refuse_line BEFORE INSERT ON t_order FOR EACH ROW IF NEW.itemid = 103 THEN "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'line refused'; END IF",
       kSaveLine, "DROP TRIGGER refuse_line", nullptr},
      {"line update of a changed order refused",
       [] {
         Json doc = newOrder("unused", 3);
         doc["isNewOrder"] = "false";
         doc["OrderId"] = "50";
         doc["OrderNote"] = "новая заметка";
         doc["OrderDetailInsert"].push_back(insertLine(102, "80", "2", "160"));
         Json changed = insertLine(101, "100", "3", "300");
         changed["DetailTOrderId"] = "500";
         doc["OrderDetailUpdate"].push_back(changed);
         return doc;
       },
       std::string("CREATE TRIGGER refuse_line_change BEFORE UPDATE ON t_order") + kSignal +
           "'change refused'",
       kSaveLine, "DROP TRIGGER refuse_line_change", nullptr},
      {"lookup: the point's service percent is empty",
       [] { return twoLines("X-lookup", 0); },  // no table: the point's percent applies
       "UPDATE s_automated_point SET servicepercent = NULL WHERE id = 1", kSaveLine,
       "UPDATE s_automated_point SET servicepercent = 10 WHERE id = 1", nullptr},
      {"recalculation: unreadable discount window",
       [] {
         Json doc = twoLines("X-recalc");
         doc["OrderClientId"] = "30";
         return doc;
       },
       "insert into s_discount (id, percentvalue, servicepercent, usePositionDiscount, "
       "useserviceincafe, usediscountsincafe) values (20, 20, 15, 0, 1, 1);"
       "insert into t_discount_clients (discountid, clientid) values (20, 30);"
       "insert into t_discount_ap (discountid, apid) values (20, 1);"
       "insert into t_discount_time (discountid, timestart, timeend, one, two, three, four, "
       "five, six, seven) values (20, '25:00:00', '26:00:00', 1, 1, 1, 1, 1, 1, 1)",
       kSaveLine, "UPDATE t_discount_time SET timestart = '00:00:00', timeend = '23:59:59'",
       nullptr},
      {"print request refused",
       [] {
         Json doc = twoLines("X-print");
         doc["OrderClose"] = "true";
         return doc;
       },
       std::string("CREATE TRIGGER refuse_print BEFORE INSERT ON r_print_order") + kSignal +
           "'print refused'",
       kSaveLine, "DROP TRIGGER refuse_print", nullptr},
  };
}

TEST_F(FailedSaveTest, LeavesNothingAndTheRetrySavesTheWholeOrder) {
  const ModuleLogTable moduleLog(db());
  for (const FailedSave& c : failedSaves()) {
    SCOPED_TRACE(c.name);
    db().exec(
        "delete from d_order; delete from t_order; delete from t_object_design_link; delete from "
        "z_module_logs; delete from r_print_order; delete from s_discount; delete from "
        "t_discount_clients; delete from t_discount_ap; delete from t_discount_time;"
        "insert into d_order (id, idout, changeid, clientid, objectid, servicepercent, "
        "discountpercent, note) values (50, '4', 7, 0, 3, 10, 0, 'старая заметка');"
        "insert into t_order (id, orderid, itemid, price, quantity, sum, note) values "
        "(500, 50, 101, 100, 1, 100, 'old')");
    if (!c.cause.empty()) db().exec(c.cause);
    Json doc = c.document();
    const std::vector<std::string> before = tables();

    clearLog();
    EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -1);
    const auto log = logMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind(c.logPrefix, 0), 0u) << log.back();
    EXPECT_EQ(tables(), before);

    if (c.removeCause.empty()) {
      // The same document fails the same way again: it is no duplicate of anything.
      EXPECT_EQ(fOrders.SaveOrder(encode(doc)), -1);
      EXPECT_EQ(tables(), before);
      c.correct(doc);
    } else {
      db().exec(c.removeCause);
    }
    const int id = fOrders.SaveOrder(encode(doc));
    ASSERT_GT(id, 0);
    const std::string sid = std::to_string(id);
    std::vector<std::string> items;
    for (const Json& line : doc["OrderDetailInsert"]) items.push_back(line["DetailItemId"]);
    if (id == 50) {
      items.insert(items.begin(), "101");
      EXPECT_EQ(db().scalar("select note from d_order where id = 50"), "новая заметка");
      EXPECT_EQ(db().scalar("select quantity from t_order where id = 500"), "3");
    } else {
      EXPECT_EQ(count("z_module_logs"), "1");
      EXPECT_EQ(db().scalar("select count(*) from d_order where waiter_guid = '" +
                            doc["OrderGuid"].get<std::string>() + "'"),
                "1");
    }
    EXPECT_EQ(db().rows("select itemid from t_order where orderid = " + sid + " order by id"),
              items);
    if (doc["OrderClose"] == "true") {
      EXPECT_EQ(db().rows("select orderid from r_print_order"), std::vector<std::string>{sid});
    }
  }
}

// The save runs on a ring session kept from an earlier operation and opens none of its own: the
// ring's open sessions are the same ones, by connection id, before and after.
TEST_F(SaveOrderTest, SaveOpensNoSessionWhenAKeptOneIsFree) {
  auto keptSessions = [] {
    std::map<int, std::int64_t> sessions;
    for (int n = 1; n <= TConnectionRing::kSize; ++n) {
      platform::db::Connection& c = TConnectionRing::instance().connection(n);
      if (!c.connected()) continue;
      platform::db::Query q(c);
      q.setSql("select connection_id() as id");
      q.execute();
      sessions[n] = q.field("id").asInteger();
    }
    return sessions;
  };
  TConnectionRing::instance().configure(db().params());
  ASSERT_EQ(TQueryHelper::getValue("select 1 as v", "v"), 1);
  const std::map<int, std::int64_t> before = keptSessions();
  ASSERT_EQ(before.size(), 1u);
  Json doc = newOrder("G-KEPT", 3);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "2", "200"));
  ASSERT_GT(fOrders.SaveOrder(encode(doc)), 0);
  EXPECT_EQ(keptSessions(), before);
}

TEST_F(SaveOrderTest, ClosedOrderAsksForAPrint) {
  Json doc = newOrder("P-1", 3);
  doc["OrderClose"] = "true";
  const int id = fOrders.SaveOrder(encode(doc));
  ASSERT_GT(id, 0);
  EXPECT_EQ(db().rows("select orderid, status from r_print_order"),
            std::vector<std::string>{std::to_string(id) + "|1"});
}

TEST_F(SaveOrderTest, ConcurrentNewOrdersGetDistinctNumbersAndWaitOnlyForTheSavesBefore) {
  using Clock = std::chrono::steady_clock;
  auto document = [](const std::string& guid) {
    Json doc = newOrder(guid, 0);
    doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
    return doc;
  };
  // What one save takes on its own, in this run.
  Clock::duration alone{};
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    ASSERT_GT(fOrders.SaveOrder(encode(document("A-" + std::to_string(i)))), 0);
    alone = std::max(alone, Clock::now() - start);
  }
  db().exec("delete from d_order; delete from t_order");

  constexpr int kSaves = 20;
  std::vector<int> ids(kSaves, 0);
  std::vector<Clock::time_point> begun(kSaves), ended(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      const std::string text = encode(document("C-" + std::to_string(i)));
      begun[i] = Clock::now();
      ids[i] = fOrders.SaveOrder(text);
      ended[i] = Clock::now();
    });
  }
  for (auto& t : threads) t.join();
  for (int id : ids) EXPECT_GT(id, 0);
  const auto numbers = db().rows("select idout from d_order where changeid = 7");
  const std::set<std::string> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kSaves));
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSaves));
  EXPECT_EQ(db().scalar("select max(cast(idout as signed)) from d_order"), "20");

  // The saves run side by side; none waits for another beyond the numbering, with no pause of
  // its own. So consecutive saves end at most about one save's time apart (a pause of a second
  // would show as a gap of a second). The bound is generous for a loaded machine: four lone saves
  // and half a second.
  std::sort(ended.begin(), ended.end());
  const auto bound = 4 * alone + std::chrono::milliseconds(500);
  EXPECT_LE(ended.front() - *std::min_element(begun.begin(), begun.end()), bound);
  for (int k = 1; k < kSaves; ++k) {
    EXPECT_LE(ended[k] - ended[k - 1], bound) << "save ending " << k << "th";
  }
}

// 32 phones at once: each guid is sent twice at the same moment (a phone's retry while its first
// save still runs). Every order is saved once, its twin answers -2, and the numbers of the shift
// stay distinct and without gaps.
TEST_F(SaveOrderTest, ThirtyTwoSaversAtOnceKeepNumbersDistinctAndEachOrderSingle) {
  constexpr int kSavers = 32, kOrders = kSavers / 2;
  std::vector<int> results(kSavers, 0);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([&, i] {
      Json doc = newOrder("T-" + std::to_string(i % kOrders), 3 + i % 2);
      doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
      doc["OrderDetailInsert"].push_back(insertLine(102, "50", "2", "100"));
      const std::string text = encode(doc);
      ++ready;
      while (ready.load() < kSavers) std::this_thread::yield();
      results[i] = fOrders.SaveOrder(text);
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < kOrders; ++k) {
    const std::set<int> pair{results[k], results[k + kOrders]};
    EXPECT_EQ(pair.count(-2), 1u) << "guid T-" << k << ": " << results[k] << ", "
                                  << results[k + kOrders];
    EXPECT_GT(*pair.rbegin(), 0) << "guid T-" << k;
  }
  EXPECT_EQ(db().scalar("select count(*) from d_order"), std::to_string(kOrders));
  EXPECT_EQ(db().scalar("select count(distinct waiter_guid) from d_order"),
            std::to_string(kOrders));
  EXPECT_EQ(db().scalar("select count(distinct idout) from d_order where changeid = 7"),
            std::to_string(kOrders));
  EXPECT_EQ(db().scalar("select max(cast(idout as signed)) from d_order"), std::to_string(kOrders));
  EXPECT_EQ(count("t_order"), std::to_string(2 * kOrders));
  EXPECT_EQ(count("t_object_design_link"), std::to_string(kOrders));
}

TEST_F(SaveOrderTest, ReaderNeverSeesAHeaderWithoutAllItsLines) {
  constexpr int kSaves = 20, kLines = 3;
  std::atomic<bool> done{false};
  std::atomic<int> polls{0};
  std::vector<std::string> torn;
  std::thread reader([&] {
    platform::db::Connection connection(db().params());
    platform::db::Query query(connection);
    query.setSql(
        "select d.id, (select count(*) from t_order t where t.orderid = d.id) as n from d_order d");
    while (!done.load()) {
      query.execute();
      for (query.first(); !query.eof(); query.next()) {
        if (query.field("n").asInteger() != kLines) {
          torn.push_back(query.field("id").asString() + ": " + query.field("n").asString());
        }
      }
      ++polls;
    }
  });
  std::vector<std::thread> saves;
  for (int i = 0; i < kSaves; ++i) {
    saves.emplace_back([&, i] {
      Json doc = newOrder("R-" + std::to_string(i), 0);
      for (int l = 0; l < kLines; ++l) {
        doc["OrderDetailInsert"].push_back(insertLine(101 + l, "100", "1", "100"));
      }
      EXPECT_GT(fOrders.SaveOrder(encode(doc)), 0);
    });
  }
  for (auto& t : saves) t.join();
  done = true;
  reader.join();
  EXPECT_GT(polls.load(), 0);
  EXPECT_TRUE(torn.empty()) << torn.front();
  EXPECT_EQ(count("d_order"), std::to_string(kSaves));
  EXPECT_EQ(count("t_order"), std::to_string(kSaves * kLines));
}

TEST_F(SaveOrderTest, KilledSessionWritesNothingAndTheNextSaveWorks) {
  // Another session holds "lastLocUpdated", so the save waits there, just before its COMMIT,
  // with its header and lines written; its session is killed there.
  platform::db::Connection holder(db().params());
  platform::db::Query hold(holder);
  hold.setSql("START TRANSACTION");
  hold.execute();
  hold.setSql("SELECT key_value FROM c_base WHERE key_name = 'lastLocUpdated' FOR UPDATE");
  hold.execute();

  Json doc = newOrder("K-1", 3);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
  int result = 0;
  std::thread save([&] { result = fOrders.SaveOrder(encode(doc)); });
  std::string session = "<none>";
  for (int i = 0; i < 1000 && session == "<none>"; ++i) {
    session = db().scalar("select id from information_schema.processlist where db = '" +
                          db().name() + "' and info like 'UPDATE c_base SET key_value=now()%'");
    if (session == "<none>") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(session, "<none>");
  db().exec("KILL " + session);
  save.join();
  hold.setSql("ROLLBACK");
  hold.execute();

  EXPECT_EQ(result, -1);
  EXPECT_EQ(count("d_order"), "0");
  EXPECT_EQ(count("t_object_design_link"), "0");
  EXPECT_EQ(logMessages().back().rfind("Ошибка при сохранении шапки счета: ", 0), 0u)
      << logMessages().back();

  const int id = fOrders.SaveOrder(encode(doc));
  ASSERT_GT(id, 0);
  EXPECT_EQ(count("t_order"), "1");
}

// The server ends the save's statement on its own while the save waits before its COMMIT for
// "lastLocUpdated", which another session holds: a lock-wait time-out (the save's session is
// given a one-second wait by a trigger on its header insert, so no other session's timeout
// changes), or a deadlock in which the save is the victim (the holder has changed far more rows,
// then asks for the save's header row). Either way the whole save goes, and the next one works.
TEST_F(SaveOrderTest, LockWaitTimeoutAndDeadlockLeaveNothingAndTheNextSaveWorks) {
  struct Case {
    const char* name;
    const char* trigger;  // "" for none
    const char* error;    // in the save's log line
    bool deadlock;
  };
  const Case cases[] = {
      {"lock-wait time-out",
       "CREATE TRIGGER short_lock_wait BEFORE INSERT ON d_order FOR EACH ROW "
       "SET SESSION innodb_lock_wait_timeout = 1",
       "Lock wait timeout exceeded", false},
      {"deadlock", "", "Deadlock found", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec(
        "DROP TRIGGER IF EXISTS short_lock_wait; delete from d_order; delete from t_order; "
        "delete from t_object_design_link");
    if (*c.trigger) db().exec(c.trigger);
    platform::db::Connection holder(db().params());
    platform::db::Query hold(holder);
    hold.setSql("START TRANSACTION");
    hold.execute();
    if (c.deadlock) {
      hold.setSql(
          "insert into t_order (id, orderid, itemid) select seq + 100000, 99999, 101 from "
          "seq_1_to_500");
      hold.execute();
    }
    hold.setSql("SELECT key_value FROM c_base WHERE key_name = 'lastLocUpdated' FOR UPDATE");
    hold.execute();

    Json doc = newOrder(std::string("W-") + c.name, 3);
    doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
    clearLog();
    int result = 0;
    std::thread save([&] { result = fOrders.SaveOrder(encode(doc)); });
    if (c.deadlock) {
      // Once the save waits for "lastLocUpdated" (the time-out case ends that wait on its own).
      std::string waiting = "<none>";
      for (int i = 0; i < 1000 && waiting == "<none>"; ++i) {
        waiting = db().scalar("select id from information_schema.processlist where db = '" +
                              db().name() + "' and info like 'UPDATE c_base SET key_value=now()%'");
        if (waiting == "<none>") std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_NE(waiting, "<none>");
      // Waits for the save's uncommitted header row while the save waits for this session.
      hold.setSql("SELECT id FROM d_order FOR UPDATE");
      try {
        hold.execute();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the holder, not the save, was the deadlock's victim: " << e.what();
      }
    }
    save.join();
    hold.setSql("ROLLBACK");
    hold.execute();
    db().exec("DROP TRIGGER IF EXISTS short_lock_wait");

    EXPECT_EQ(result, -1);
    EXPECT_EQ(count("d_order"), "0");
    EXPECT_EQ(count("t_order"), "0");
    EXPECT_EQ(count("t_object_design_link"), "0");
    const std::string line = logMessages().empty() ? std::string() : logMessages().back();
    EXPECT_EQ(line.rfind("Ошибка при сохранении шапки счета: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.error), std::string::npos) << line;

    const int id = fOrders.SaveOrder(encode(doc));
    ASSERT_GT(id, 0);
    EXPECT_EQ(db().scalar("select count(*) from t_order where orderid = " + std::to_string(id)),
              "1");
  }
}

TEST_F(SaveOrderTest, CheckIdOrder) {
  db().exec(
      "insert into d_order (id, d_order_lastaction) values (1, now()), "
      "(2, now() - interval 1 minute), (3, NULL)");
  EXPECT_TRUE(fOrders.checkIdOrder(0));
  EXPECT_TRUE(fOrders.checkIdOrder(-5));
  EXPECT_FALSE(fOrders.checkIdOrder(99));  // unknown
  EXPECT_FALSE(fOrders.checkIdOrder(1));   // touched by the POS just now
  EXPECT_TRUE(fOrders.checkIdOrder(2));
  EXPECT_TRUE(fOrders.checkIdOrder(3));
}

}  // namespace
