// How many database sessions the read methods open and what they send, from the server's general
// log: the ring keeps its sessions between calls.
#include <gtest/gtest.h>

#include "data/Classes.MySql.Query.h"
#include "read_methods_support.h"

namespace readtest {
namespace {

class SessionsTest : public ReadMethodsTest {};

// Twenty calls in a row open at most three sessions between them, each call's two statements
// run on one session, and nothing but the calls' statements and one sql_mode statement per
// session is sent.
TEST_F(SessionsTest, TwentyDishListsInARowOpenAtMostThreeSessions) {
  seedPoint(1, ", menuid", ", 5");
  db().exec(
      "INSERT INTO s_items (id, name, parentid, isgroup) VALUES (10, 'Напитки', 0, 1);"
      "INSERT INTO t_menu_items (id, menuid, itemid, parentid, isgroup, name, price) VALUES"
      " (100, 5, 10, 0, 1, 'Напитки', NULL)");
  testsupport::GeneralLog log(db());
  TConnectionRing::instance().configure(db().params());  // every session opened from now on
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(get("GetDishInfo"), result(R"({"DishListCount":"1","DishList":[)"
                                         R"({"id":"100","itemid":"10","parentid":"0",)"
                                         R"("isgroup":"1","menuid":"5","price":"0",)"
                                         R"("name":"Напитки","blockzerosale":"0",)"
                                         R"("weight":"0","idDiscount":"0"}]})"));
  }
  const int connects = log.Connects();
  EXPECT_GE(connects, 1);
  EXPECT_LE(connects, 3);
  EXPECT_EQ(log.Statements(), 20 * 2 + connects);
}

}  // namespace
}  // namespace readtest
