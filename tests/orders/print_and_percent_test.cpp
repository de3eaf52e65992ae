// Print requests, printers, service-percent lookups and order totals against the real server.
#include <gtest/gtest.h>

#include "OrderTestSupport.h"
#include "api/RequestContext.h"
#include "platform/Regional.h"

using namespace orderstest;

namespace {

class PrintRequestTest : public OrdersDbTest {
 protected:
  std::string lastLocUpdatedIsOld() {
    return db().scalar(
        "select key_value = '2000-01-01 00:00:00' from c_base where key_name = 'lastLocUpdated'");
  }
};

TEST_F(PrintRequestTest, PrintSwitches) {
  // Point 1: sub-order printing on, bill printing off.
  EXPECT_TRUE(fOrders.GetPrintOrder(5, 1));
  EXPECT_TRUE(fOrders.GetPrintOrder(5, 2));
  EXPECT_TRUE(fOrders.GetPrintOrder(5, 3));
  EXPECT_EQ(db().rows("select orderid, status from r_print_order"),
            std::vector<std::string>{"5|1"});
  EXPECT_EQ(lastLocUpdatedIsOld(), "1");

  db().exec(
      "delete from r_print_order; update s_automated_point set printsubord = 0, printorder = 1");
  EXPECT_TRUE(fOrders.GetPrintOrder(6, 1));
  EXPECT_TRUE(fOrders.GetPrintOrder(6, 2));
  EXPECT_EQ(db().rows("select orderid, status from r_print_order"),
            std::vector<std::string>{"6|2"});
  EXPECT_EQ(db().scalar("select abs(timestampdiff(second, key_value, now())) < 120 from c_base "
                        "where key_name = 'lastLocUpdated'"),
            "1");

  // No current point: both switches read -1, nothing is written.
  db().exec(
      "delete from r_print_order; delete from c_base where key_name = 'idap'; "
      "update s_automated_point set printsubord = 1, printorder = 1");
  EXPECT_TRUE(fOrders.GetPrintOrder(7, 1));
  EXPECT_TRUE(fOrders.GetPrintOrder(7, 2));
  EXPECT_EQ(db().scalar("select count(*) from r_print_order"), "0");
  EXPECT_EQ(fOrders.GetPrinterId(101), -1);
}

TEST_F(PrintRequestTest, PrinterOfAnItem) {
  // Point 1 has no menu: the item's own printer, NULL read as 0.
  EXPECT_EQ(fOrders.GetPrinterId(101), 4);
  EXPECT_EQ(fOrders.GetPrinterId(100), 0);
  EXPECT_EQ(fOrders.GetPrinterId(999), -1);
  // With a menu: the menu entry's printer; an item outside the menu gets 0.
  db().exec(
      "update s_automated_point set menuid = 3 where id = 1; insert into t_menu_items "
      "(menuid, itemid, printer) values (3, 101, 8), (2, 102, 9)");
  EXPECT_EQ(fOrders.GetPrinterId(101), 8);
  EXPECT_EQ(fOrders.GetPrinterId(102), 0);
}

TEST_F(PrintRequestTest, PrintOrderMarksPrinted) {
  db().exec("insert into d_order (id, printed, idlink_online) values (60, 0, 5), (61, 0, 6)");
  EXPECT_TRUE(fOrders.PrintOrder(60));
  EXPECT_TRUE(fOrders.PrintOrder(99));
  EXPECT_EQ(db().rows("select id, printed, idlink_online from d_order order by id"),
            (std::vector<std::string>{"60|1|NULL", "61|0|6"}));
}

class ServicePercentTest : public OrdersDbTest {
 protected:
  void SetUp() override {
    OrdersDbTest::SetUp();
    // Client 50 holds discount 40 at point 1: item 101 has its own row (5), group 100 one (7),
    // the discount itself 10. Client 52's discount 41 had a window that ended yesterday.
    db().exec(
        "insert into s_discount (id, servicepercent) values (40, 10), (41, 30);"
        "insert into t_discount_items (discountid, itemid, servicepercent) values (40, 101, 5), "
        "(40, 100, 7);"
        "insert into t_discount_ap (discountid, apid) values (40, 1), (41, 1);"
        "insert into t_discount_clients (discountid, clientid) values (40, 50), (41, 52);"
        "insert into t_discount_time (discountid, datebegin, dateend) values "
        "(41, now() - interval 10 day, now() - interval 1 day);"
        "insert into s_objects (id, name, servicepercent) values (5, 'Стол 5', NULL), "
        "(6, 'Стол 6', 12.5)");
  }
};

TEST_F(ServicePercentTest, Lookups) {
  const std::string twelveAndAHalf =
      std::string("12") + platform::Regional::current().decimalSeparator() + "5";
  struct Case {
    int object;
    const char* sale;
    int item;
    int point;
    int client;
    std::string expected;
  };
  const Case cases[] = {
      {3, "0", 101, 1, 50, "5"},             // the item's own row
      {3, "0", 102, 1, 50, "7"},             // the item's group
      {3, "0", 103, 1, 50, "10"},            // the discount's own percent
      {3, "0", 0, 1, 50, "5"},               // no item: no discount lookup, the table's
      {4, "abc", -1, 1, 50, "abc"},          // table without a percent: aSale as given
      {99, "7,5", 0, 1, 50, "7,5"},          // no such table
      {5, "3", 0, 1, 50, "0"},               // a NULL table percent reads as 0
      {6, "0", 101, 1, 51, twelveAndAHalf},  // client without a discount
      {3, "0", 101, 2, 50, "5"},             // discount not valid at point 2
      {3, "0", 101, 1, 52, "5"},             // the window has ended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.object) + "/" + c.sale + "/" + std::to_string(c.item) + "/" +
                 std::to_string(c.point) + "/" + std::to_string(c.client));
    TRequestContext::Scope scope;
    EXPECT_EQ(fOrders.GetServicePercent(c.object, c.sale, c.item, c.point, c.client), c.expected);
    EXPECT_TRUE(scope.context().closeSession());
  }
}

TEST_F(ServicePercentTest, ErrorGivesZeroAndALogLine) {
  db().exec("rename table t_discount_time to t_discount_time_away");
  EXPECT_EQ(fOrders.GetServicePercent(3, "9", 101, 1, 50), "0");
  db().exec("rename table t_discount_time_away to t_discount_time");
  const auto log = logMessages();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Ошибка при подсчете скидки ", 0), 0u);
}

TEST_F(ServicePercentTest, SaleInfo) {
  db().exec("insert into s_automated_point (id, servicepercent) values (3, NULL)");
  EXPECT_EQ(fOrders.GetSaleInfo(1).dump(), R"({"ServicePercentAP":"10"})");
  EXPECT_EQ(fOrders.GetSaleInfo(3).dump(), R"({"ServicePercentAP":"0"})");
  EXPECT_EQ(fOrders.GetSaleInfo(99).dump(), R"({"ServicePercentAP":"-1"})");
}

class TotalsTest : public OrdersDbTest {};

TEST_F(TotalsTest, ActualOrderServicePercent) {
  db().exec(
      "insert into d_order (id, servicesum, totalsum, discountsum) values (70, 1, 1, 1), "
      "(71, 1, 1, 1);"
      "insert into t_order (orderid, sum, discountsum, servicesum) values (70, 100, 10, 5), "
      "(70, 50, 0, 2.5)");
  fOrders.ActualOrderServicePercent(70);
  fOrders.ActualOrderServicePercent(71);  // no lines: the sums become NULL
  EXPECT_EQ(db().rows("select salesum from t_order order by id"),
            (std::vector<std::string>{"95", "52.5"}));
  EXPECT_EQ(db().rows("select id, servicesum, totalsum, discountsum from d_order order by id"),
            (std::vector<std::string>{"70|7.5|147.5|10", "71|NULL|NULL|NULL"}));
}

}  // namespace
