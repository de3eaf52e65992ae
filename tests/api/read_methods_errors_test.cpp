// What the phone receives when a read method's statement fails, what reaches the log file, and
// which methods mark their session to be closed, on every path.
#include <gtest/gtest.h>

#include <functional>

#include "api/RequestContext.h"
#include "read_methods_support.h"

namespace readtest {
namespace {

class ReadErrorsTest : public ReadMethodsTest {
 protected:
  void SetUp() override {
    ReadMethodsTest::SetUp();
    // With a menu set, GetDishInfo reads t_menu_items, so renaming that table away makes it fail
    // in the session test below.
    seedPoint(1, ", menuid", ", 5");
  }
};

// The methods that catch their errors answer with "Error" where the phone expects it and log
// their prefix directly followed by the server's message.
TEST_F(ReadErrorsTest, CaughtErrorsAnswerWithErrorAndLog) {
  struct Case {
    const char* path;
    const char* table;  // renamed away so that the statement fails
    // Builds the expected value from the server's message, which is known only once the table is
    // away.
    std::function<std::string(const std::string&)> value;
    const char* logPrefix;
  };
  // dump() adds the quotes and escapes, so the message can be placed in the expected JSON text as
  // it is.
  auto error = [](const std::string& m) { return nlohmann::ordered_json(m).dump(); };
  // The key names are compared to the letter, "OrderChande" included. GetOrder is the odd one: its
  // answer is JSON text inside a JSON string, so its expected value is dumped a second time.
  const Case cases[] = {
      // GetCurrentMenuId fails inside the guarded block.
      {"GetDishInfo", "s_automated_point",
       [&](auto& m) {
         return R"({"Error":)" + error(m) + R"(,"DishListCount":"0","DishList":[]})";
       },
       "Ошибка при получении меню "},
      {"GetLocation", "s_location",
       [&](auto& m) { return R"({"Error":)" + error(m) + R"(,"LocationList":[]})"; },
       "Ошибка При получении списка помещений "},
      {"GetObject/1", "t_object_design_link",
       [&](auto& m) { return R"({"Error":)" + error(m) + R"(,"ObjectList":[]})"; },
       "Ошибка При получении списка столов "},
      {"getOrderToObject/1/7", "s_clients",
       [&](auto& m) { return R"({"Error":)" + error(m) + R"(,"OrderList":[]})"; },
       "Ошибка при получении информации о столах "},
      {"GetCashClient", "s_clients", [&](auto& m) { return R"({"Error":)" + error(m) + "}"; },
       "Ошибка при получении информации о заказе GetCashClient"},
      {"GetClient/x", "s_discount",
       [&](auto& m) { return R"({"Error":)" + error(m) + R"(,"ClientInfo":"0","ClientList":[]})"; },
       "Ошибка при получении клиентов "},
      {"GetOrder/g-1", "s_objects",
       [&](auto& m) { return nlohmann::ordered_json(R"({"Error":)" + error(m) + "}").dump(); },
       "Ошибка при получении информации о заказе GetOrder"},
      {"GetOrderCharge/1/1/7", "s_objects",
       [&](auto& m) { return R"({"Error":)" + error(m) + R"(,"OrderChande":[]})"; },
       "Ошибка при получении информации о заказе GetOrderCharge"},
      {"GetOrderInfo/1", "s_objects", [&](auto& m) { return R"({"Error":)" + error(m) + "}"; },
       "Ошибка при получении информации о заказе "},
      {"GetOrderItem/1", "s_items",
       [&](auto& m) {
         return R"({"Error":)" + error(m) + R"(,"OrderItemCount":"0","OrderItem":[]})";
       },
       "Ошибка при получении позиций чека"},
      // isClosedSmen logs and answers false.
      {"isClosedSmen/1", "d_changes", [](auto&) { return std::string("false"); },
       "Ошибка выполнения isClosedSmen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The log check below expects exactly one line, so each case starts from a new set-up and not
    // from what the previous case left.
    SetUp();
    // Lives until the end of the loop body, so the table is back before the next SetUp seeds the
    // point. That matters after the first case, which takes s_automated_point away.
    TableAway away(db(), c.table);
    const std::string message = away.missingMessage();
    EXPECT_EQ(get(c.path), result(c.value(message)));
    EXPECT_EQ(logLines(), std::vector<std::string>{c.logPrefix + message});
  }
}

// The others let the error reach the frame's error reply and log nothing.
TEST_F(ReadErrorsTest, UncaughtErrorsReachTheFrame) {
  const std::pair<const char*, const char*> cases[] = {
      {"GetBaseNote", "s_note"},
      {"getMenuId", "s_automated_point"},
      {"GetMeasurement/1", "s_items"},
      {"GetTypePriceList", "s_config"},
      {"isbusy/1/7", "t_object_design_link"},
      {"getOrderObject/1/7", "t_object_design_link"},
      {"GetOrderClientName/1", "s_clients"},
      {"isPrintered/1", "d_order"},
      {"GetIdOut/1", "d_order"},
      {"GetLastSmen", "d_changes"},
      {"GetAPInfo/1", "s_automated_point"},
  };
  // No new set-up is needed between these cases: they change no data and must leave the log empty,
  // so a line written by one of them would show at once.
  for (const auto& [path, table] : cases) {
    SCOPED_TRACE(path);
    TableAway away(db(), table);
    // Uses request() because the status matters here: the frame answers 500 with its own error
    // body.
    platform::http::Response response = request(path);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, errorReply(away.missingMessage()));
    EXPECT_TRUE(logLines().empty());
  }
}

// Marks as the methods leave them on the request, after success and after a failed statement.
TEST_F(ReadErrorsTest, SessionMarksOnEveryPath) {
  // The methods are called directly, without the frame, so the mark can be read from the request
  // context before anything acts on it.
  TServerWaiterClass& s = TheServerWaiter();
  struct Case {
    const char* name;
    bool closes;
    const char* table;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"GetDishInfo", true, "t_menu_items", [&] { s.GetDishInfo(); }},
      {"getMenuId", false, "s_automated_point", [&] { s.getMenuId(); }},
      {"GetMeasurement", false, "s_items", [&] { s.GetMeasurement(1); }},
      {"GetBaseNote", true, "s_note", [&] { s.GetBaseNote(); }},
      {"GetTypePriceList", false, "s_config", [&] { s.GetTypePriceList(); }},
      {"GetLocation", true, "s_location", [&] { s.GetLocation(); }},
      {"GetObject", true, "s_objects", [&] { s.GetObject(1); }},
      {"isbusy", true, "t_object_design_link", [&] { s.isbusy(1, 7); }},
      {"getOrderObject", false, "t_object_design_link", [&] { s.getOrderObject(1, 7); }},
      {"getOrderToObject", true, "d_order", [&] { s.getOrderToObject(1, 7); }},
      {"GetCashClient", true, "s_clients", [&] { s.GetCashClient(); }},
      {"GetClient", true, "s_clients", [&] { s.GetClient("x"); }},
      {"GetOrderClientName", false, "d_order", [&] { s.GetOrderClientName(1); }},
      {"GetOrder", true, "d_order", [&] { s.GetOrder("g"); }},
      {"GetOrderCharge", true, "d_order", [&] { s.GetOrderCharge(1, 1, "7"); }},
      {"GetOrderInfo", true, "d_order", [&] { s.GetOrderInfo(1); }},
      {"GetOrderItem", true, "t_order", [&] { s.GetOrderItem(1); }},
      {"isPrintered", true, "d_order", [&] { s.isPrintered(1); }},
      {"GetIdOut", false, "d_order", [&] { s.GetIdOut(1); }},
      {"GetLastSmen", true, "d_changes", [&] { s.GetLastSmen(); }},
      {"isClosedSmen", true, "d_changes", [&] { s.isClosedSmen(1); }},
      {"GetAPInfo", false, "s_automated_point", [&] { s.GetAPInfo(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected mark is the same in both runs. GetBaseNote lets its error out and must still
    // leave the session marked, so a mark set only after the statement succeeded would fail the
    // second run.
    for (const bool failing : {false, true}) {
      SCOPED_TRACE(failing ? "statement fails" : "statement runs");
      std::unique_ptr<TableAway> away;
      if (failing) away = std::make_unique<TableAway>(db(), c.table);
      // A new context for each run, so a mark left by one call cannot pass for the next one's.
      TRequestContext::Scope scope;
      // Some of these methods throw when the table is away and others catch the error themselves.
      // The exception is dropped because only the mark is checked.
      try {
        c.call();
      } catch (const std::exception&) {
      }
      EXPECT_EQ(scope.context().closeSession(), c.closes);
    }
  }
}

TEST_F(ReadErrorsTest, ClosingMethodEndsThePhonesSession) {
  for (const auto& [path, closes] :
       {std::pair{"GetDishInfo", true}, {"getMenuId", false}, {"GetLastSmen", true}}) {
    SCOPED_TRACE(path);
    platform::http::Response first = request(path);
    const std::string pragma = first.header("Pragma");
    // Must stop the test when the prefix is missing, since the substr below would cut at the wrong
    // place or throw on a shorter header.
    ASSERT_EQ(pragma.rfind("dssession=", 0), 0u) << pragma;
    // The id runs from after "dssession=" (10 characters) to the comma: in "dssession=ab12,x" the
    // comma is at 14, so 14 - 10 = 4 characters, "ab12". With no comma the length becomes huge and
    // substr takes the rest.
    const std::string id = pragma.substr(10, pragma.find(',') - 10);
    // getMenuId serves as the probe because it does not close the session itself: 403 means the
    // first call ended the session, 200 that it is still open.
    EXPECT_EQ(request("getMenuId", id).status, closes ? 403 : 200);
  }
}

}  // namespace
}  // namespace readtest
