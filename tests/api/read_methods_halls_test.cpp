// Halls and tables as the phone receives them: the point's halls with the tables that belong to
// no hall, the tables of a hall with their busy state, and one waiter's open orders on a table.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "api/JsonWire.h"
#include "read_methods_support.h"

namespace readtest {
namespace {

// Point 1 with two halls (a third hall belongs to point 2). Tables: 10 free; 11 with open orders
// of waiters 7 and 8; 14 with two open orders of waiter 7, one whose client has no name and one
// whose client does not exist; 12 (no hall) with an open and a closed order; 13 (no hall) free.
class HallsTest : public ReadMethodsTest {
 protected:
  void SetUp() override {
    ReadMethodsTest::SetUp();
    seedPoint(1);
    db().exec(
        "INSERT INTO s_location (id, name, pointid) VALUES (1, 'Зал', 1), (2, 'Терраса', 1),"
        " (3, 'Чужой зал', 2)");
    db().exec(
        "INSERT INTO s_objects (id, name, locationid) VALUES (10, 'Стол 1', 1), (11, 'Стол 2', 1),"
        " (12, 'Бар', 0), (13, 'Стойка', 0), (14, 'Стол 3', 1)");
    db().exec("INSERT INTO s_clients (id, name) VALUES (1, 'Иванов'), (2, NULL)");
    db().exec(
        "INSERT INTO d_order (id, closed, discountsum, printed, employeeid, totalsum, clientid)"
        " VALUES (100, 0, 10.5, 1, 7, 1500.5, 1), (101, 0, 0, 0, 8, 200, 1),"
        " (102, 0, 5, 1, 7, 300, 1), (103, 1, 99, 1, 9, 1, 1), (104, 0, 0, 0, 7, 400, 2),"
        " (105, 0, 0, 0, 7, 500, 99)");
    db().exec(
        "INSERT INTO t_object_design_link (id, objectid, orderid) VALUES (1, 11, 100),"
        " (2, 11, 101), (3, 12, 103), (4, 12, 102), (5, 14, 104), (6, 14, 105)");
  }

  // On a table with several open orders each state key may come from any of them: checks that
  // each does and puts "*" in its place, so that the rest of the answer can be compared whole.
  static std::string maskStateOf(const std::string& aBody, const char* aListKey,
                                 const std::string& aObjectId,
                                 const std::map<std::string, std::set<std::string>>& aAllowed) {
    nlohmann::ordered_json body = nlohmann::ordered_json::parse(aBody);
    for (auto& entry : body["result"][0][aListKey]) {
      if (entry["objectid"] != aObjectId) continue;
      for (const auto& [key, values] : aAllowed) {
        EXPECT_TRUE(values.count(entry[key].get<std::string>()))
            << "table " << aObjectId << " " << key << " = " << entry[key];
        entry[key] = "*";
      }
    }
    return ToWireJson(body);
  }
};

TEST_F(HallsTest, LocationListsHallsOfThePointThenTablesInNoHall) {
  EXPECT_EQ(
      get("GetLocation"),
      result(
          R"({"LocationList":[)"
          R"({"id":"1","name":"Зал","pointid":"1","objectid":"","idlink":"","idorder":"",)"
          R"("isprinted":"","empId":"","discountsum":"","orderCnt":""},)"
          R"({"id":"2","name":"Терраса","pointid":"1","objectid":"","idlink":"","idorder":"",)"
          R"("isprinted":"","empId":"","discountsum":"","orderCnt":""},)"
          R"({"id":"12","name":"Бар","pointid":"-1","objectid":"12","idlink":"4",)"
          R"("idorder":"102","isprinted":"1","empId":"7","discountsum":"5","orderCnt":"1"},)"
          R"({"id":"13","name":"Стойка","pointid":"-1","objectid":"13","idlink":"","idorder":"",)"
          R"("isprinted":"0","empId":"0","discountsum":"0","orderCnt":"0"}]})"));
}

TEST_F(HallsTest, LocationWithoutCurrentPointStillListsTablesInNoHall) {
  db().exec("DELETE FROM c_base");
  db().exec("DELETE FROM t_object_design_link; DELETE FROM s_objects WHERE id <> 13");
  EXPECT_EQ(
      get("GetLocation"),
      result(R"({"LocationList":[)"
             R"({"id":"13","name":"Стойка","pointid":"-1","objectid":"13","idlink":"",)"
             R"("idorder":"","isprinted":"0","empId":"0","discountsum":"0","orderCnt":"0"}]})"));
}

TEST_F(HallsTest, TablesOfAHallWithTheirBusyState) {
  const std::string body = maskStateOf(get("GetObject/1"), "ObjectList", "11",
                                       {{"idlink", {"1", "2"}},
                                        {"idorder", {"100", "101"}},
                                        {"isprinted", {"1", "0"}},
                                        {"empId", {"7", "8"}},
                                        {"discountsum", {"10.5", "0"}}});
  EXPECT_EQ(
      maskStateOf(body, "ObjectList", "14", {{"idlink", {"5", "6"}}, {"idorder", {"104", "105"}}}),
      result(R"({"ObjectList":[)"
             R"({"objectid":"10","name":"Стол 1","idlink":"","idorder":"","isprinted":"0",)"
             R"("empId":"0","discountsum":"0","orderCnt":"0"},)"
             R"({"objectid":"11","name":"Стол 2","idlink":"*","idorder":"*","isprinted":"*",)"
             R"("empId":"*","discountsum":"*","orderCnt":"2"},)"
             R"({"objectid":"14","name":"Стол 3","idlink":"*","idorder":"*","isprinted":"0",)"
             R"("empId":"7","discountsum":"0","orderCnt":"2"}]})"));
  EXPECT_EQ(get("GetObject/2"), result(R"({"ObjectList":[]})"));  // a hall without tables
  EXPECT_EQ(get("GetObject/77"), result(R"({"ObjectList":[]})"));
}

TEST_F(HallsTest, OpenOrdersOfOneWaiterOnATable) {
  struct Case {
    int table, waiter;
    int busy;     // isbusy
    int orderId;  // getOrderObject; 0: any of several
    const char* orders;
  };
  const Case cases[] = {
      {11, 7, 1, 100, R"([{"orderId":"100","orderTitle":"Счет на: 1500.5, клиент: Иванов"}])"},
      {11, 8, 1, 101, R"([{"orderId":"101","orderTitle":"Счет на: 200, клиент: Иванов"}])"},
      {11, 9, 0, -1, "[]"},  // the table's orders belong to other waiters
      {10, 7, 0, -1, "[]"},  // a free table
      {12, 7, 1, 102, R"([{"orderId":"102","orderTitle":"Счет на: 300, клиент: Иванов"}])"},
      {12, 9, 0, -1, "[]"},  // only a closed order of waiter 9
      // Order 105's client does not exist: counted, never listed; 104's client has no name.
      {14, 7, 2, 0, R"([{"orderId":"104","orderTitle":""}])"},
  };
  for (const Case& c : cases) {
    const std::string args = std::to_string(c.table) + "/" + std::to_string(c.waiter);
    SCOPED_TRACE(args);
    EXPECT_EQ(get("isbusy/" + args), result(std::to_string(c.busy)));
    if (c.orderId != 0) {
      EXPECT_EQ(get("getOrderObject/" + args), result(std::to_string(c.orderId)));
    }
    EXPECT_EQ(get("getOrderToObject/" + args),
              result(std::string(R"({"OrderList":)") + c.orders + "}"));
  }
}

}  // namespace
}  // namespace readtest
