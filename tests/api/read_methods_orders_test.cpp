// Orders, shifts and point queries as the phone receives them.
#include <gtest/gtest.h>

#include "read_methods_support.h"

namespace readtest {
namespace {

// Point 1 (asks for the guest count) with shift 1 closed, shifts 2 and 3 open, and shift 4 open
// at point 2. Shift 2 holds the numbers 1, 2 and 10 (stored as text), an order of another waiter
// and one of another point.
class OrdersTest : public ReadMethodsTest {
 protected:
  void SetUp() override {
    ReadMethodsTest::SetUp();
    seedPoint(1, ", askguestcount", ", 1");
    db().exec("INSERT INTO s_automated_point (id, name, askguestcount) VALUES (2, 'b', NULL)");
    db().exec("INSERT INTO s_objects (id, name, locationid) VALUES (10, 'Стол 1', 1)");
    db().exec("INSERT INTO s_items (id, name) VALUES (11, 'Чай')");
    db().exec(
        "INSERT INTO d_changes (id, idautomated_point, dtopen, dtclosed, closed) VALUES"
        " (1, 1, '2024-03-04 09:00:00', '2024-03-04 23:00:00', 1),"
        " (2, 1, '2024-03-05 09:30:00', NULL, 0),"
        " (3, 1, '2024-03-05 10:00:00', '2024-03-06 01:15:00', 0),"
        " (4, 2, '2024-03-05 11:00:00', NULL, 0)");
    db().exec(
        "INSERT INTO d_order (id, idout, printed, discountsum, totalsum, objectid, closed,"
        " employeeid, changeid, idautomated_point, waiter_guid) VALUES"
        " (1, '1', 1, 12.5, 250.75, 10, 0, 7, 2, 1, 'g-1'),"
        " (2, '2', 0, NULL, 100, 0, 0, 7, 2, 1, 'зак/2'),"
        " (3, '10', 1, 0, 5, 10, 1, 7, 2, 1, 'g-3'),"
        " (4, '3', 0, 0, 7, 0, 0, 8, 2, 1, NULL),"
        " (5, '4', 0, 0, 8, 0, 0, 7, 2, 2, NULL),"
        " (6, '1', 0, 0, 9, 0, 0, 7, 9, 1, NULL),"
        " (7, '5', 0, 0, 1, 55, 0, 7, 9, 1, 'g-7')");  // table 55 does not exist
    db().exec(
        "INSERT INTO t_order (id, orderid, itemid, price, quantity, servicesum, discountsum)"
        " VALUES (1, 1, 11, 50, 2, 10, 0), (2, 1, 999, 20.5, 1.5, 0, 3.25)");
  }

  // A string result: the JSON text of an object, as a JSON string inside the envelope.
  static std::string stringResult(const std::string& aText) {
    return result(nlohmann::ordered_json(aText).dump());
  }
};

TEST_F(OrdersTest, OrderByThePhonesGuid) {
  struct Case {
    const char* guid;  // the path segment
    const char* text;
  };
  const Case cases[] = {
      {"g-1",
       R"({"id":"1","objectid":"10","Objectname":"Стол 1","TotalSum":"250.75","discountsum":"12.5","printed":"1"})"},
      // "зак/2", its slash percent-encoded; no table, no discount sum
      {"%D0%B7%D0%B0%D0%BA%2F2",
       R"({"id":"2","objectid":"0","Objectname":"не указан","TotalSum":"100","discountsum":"","printed":"0"})"},
      // a table id that names no table counts as no table
      {"g-7",
       R"({"id":"7","objectid":"0","Objectname":"не указан","TotalSum":"1","discountsum":"0","printed":"0"})"},
      {"nope", "{}"},
      {"", "{}"},
      {"x%27%20or%20%271%27%3D%271", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    EXPECT_EQ(get(std::string("GetOrder/") + c.guid), stringResult(c.text));
  }
}

TEST_F(OrdersTest, OrderTextKeepsLettersAndTheEnvelopeEscapesThem) {
  // The method's own text is compact JSON with the letters as they are...
  EXPECT_EQ(
      TheServerWaiter().GetOrder("зак/2"),
      R"({"id":"2","objectid":"0","Objectname":"не указан","TotalSum":"100","discountsum":"","printed":"0"})");
  // ...and the phone receives it inside the envelope in plain ASCII.
  EXPECT_EQ(
      get("GetOrder/%D0%B7%D0%B0%D0%BA%2F2"),
      R"({"result":["{\"id\":\"2\",\"objectid\":\"0\",\"Objectname\":\"\u043D\u0435 \u0443\u043A\u0430\u0437\u0430\u043D\",\"TotalSum\":\"100\",\"discountsum\":\"\",\"printed\":\"0\"}"]})");
}

TEST_F(OrdersTest, OpenOrdersOfAWaiterInAShift) {
  const std::string first =
      R"({"id":"1","objectid":"10","Objectname":"Стол 1","TotalSum":"250.75","discountsum":"12.5","printed":"1","idout":"1"})";
  const std::string second =
      R"({"id":"2","objectid":"0","Objectname":"не указан","TotalSum":"100","discountsum":"","printed":"0","idout":"2"})";
  struct Case {
    const char* args;  // shift / point / waiter
    std::string list;
  };
  const Case cases[] = {
      {"2/1/7", first + "," + second},  // not the closed order 3, nor 4 (waiter 8), nor 5 (point 2)
      {"2/1/8",
       R"({"id":"4","objectid":"0","Objectname":"не указан","TotalSum":"7","discountsum":"0","printed":"0","idout":"3"})"},
      {"2/2/7",
       R"({"id":"5","objectid":"0","Objectname":"не указан","TotalSum":"8","discountsum":"0","printed":"0","idout":"4"})"},
      {"2/1/9", ""},
      {"77/1/7", ""},
      {"2/1/x%27%20or%20%271%27%3D%271", ""},  // the waiter id is text, bound as such
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(get(std::string("GetOrderCharge/") + c.args),
              result(R"({"OrderChande":[)" + c.list + "]}"));
  }
}

TEST_F(OrdersTest, OrderInfoAndLines) {
  struct Case {
    const char* path;
    const char* value;
  };
  const Case cases[] = {
      {"GetOrderInfo/1",
       R"({"id":"1","Objectname":"Стол 1","TotalSum":"250.75","printed":"1","objectid":"10","idout":"1"})"},
      {"GetOrderInfo/2",
       R"({"id":"2","Objectname":"не определен","TotalSum":"100","printed":"0","objectid":"","idout":"2"})"},
      {"GetOrderInfo/404", "{}"},
      // The line whose item no longer exists keeps its place, with an empty name and item id.
      {"GetOrderItem/1",
       R"({"OrderItemCount":"2","OrderItem":[)"
       R"({"id":"1","price":"50","quantity":"2","servicesum":"10","discountsum":"0","name":"Чай","t_menu_itemsid":"11"},)"
       R"({"id":"2","price":"20.5","quantity":"1.5","servicesum":"0","discountsum":"3.25","name":"","t_menu_itemsid":""}]})"},
      {"GetOrderItem/2", R"({"OrderItemCount":"0","OrderItem":[]})"},
      {"GetOrderItem/404", R"({"OrderItemCount":"0","OrderItem":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(get(c.path), result(c.value));
  }
}

TEST_F(OrdersTest, PointQueriesAndFlags) {
  struct Case {
    const char* path;
    const char* value;
  };
  const Case cases[] = {
      {"isPrintered/1", "true"},
      {"isPrintered/2", "false"},
      {"isPrintered/404", "false"},
      {"isClosedSmen/1", "true"},
      {"isClosedSmen/2", "false"},
      {"isClosedSmen/404", "false"},
      {"GetIdOut/2", "10"},  // 1, 2, 3, 4 and 10 compared as numbers
      {"GetIdOut/9", "5"},
      {"GetIdOut/77", "0"},
      {"GetAPInfo/1", R"({"askguestcount":"1"})"},
      {"GetAPInfo/2", R"({"askguestcount":"0"})"},  // NULL
      {"GetAPInfo/404", R"({"askguestcount":"-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(get(c.path), result(c.value));
  }
}

TEST_F(OrdersTest, LastShiftIsTheOpenOneWithTheHighestId) {
  struct Case {
    const char* name;
    const char* change;
    const char* value;
  };
  const Case cases[] = {
      {"two open shifts", "",
       R"({"Status":"1","Charge":"3","Text":"смена с: 03/05/24 10:00:00 по 03/06/24 01:15:00"})"},
      {"no closing time", "UPDATE d_changes SET closed = 1 WHERE id = 3",
       R"({"Status":"1","Charge":"2","Text":"смена с: 03/05/24 09:30:00 по "})"},
      // Shift 4 is open, but at point 2.
      {"none open", "UPDATE d_changes SET closed = 1 WHERE idautomated_point = 1",
       R"({"Text":"нет данных о смене","Status":"0"})"},
      {"no current point", "DELETE FROM c_base", R"({"Text":"нет данных о смене","Status":"0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.change) db().exec(c.change);
    EXPECT_EQ(get("GetLastSmen"), result(c.value));
  }
}

}  // namespace
}  // namespace readtest
