// Menu and reference data as the phone receives it: the dish tree in its two branches (the
// point's menu, or the items when the point has none), notes, measurement, menu id, price list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_methods_support.h"

namespace readtest {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;

// Items of the restaurant: a group, dishes, one stopped at point 1, one whose stop-list row is
// lifted, one stopped only at point 2, and the items that never reach a menu.
void seedItems(testsupport::PosDatabase& aDb) {
  aDb.exec(
      "INSERT INTO s_items (id, name, parentid, isgroup, price, weight, measurement, i_useinmenu,"
      " mark_deleted) VALUES"
      " (10, 'Напитки', 0, 1, NULL, NULL, NULL, 1, 0),"
      " (11, 'Чай', 10, 0, 50, 0.2, 3, 1, 0),"
      " (12, 'Кофе', 10, 0, 120.5, NULL, NULL, 1, 0),"
      " (13, 'Борщ', 0, 0, 250, 0.35, 1, 1, 0),"
      " (14, 'Суп', 0, 0, 180, 0.3, 1, 1, 0),"
      " (15, 'Удалённое', 0, 0, 1, 1, 1, 1, 1),"
      " (16, 'Не для меню', 0, 0, 1, 1, 1, 0, 0),"
      " (17, 'Без родителя', NULL, 0, 1, 1, 1, 1, 0),"
      " (18, 'NULL', 0, 0, 1, 1, 1, 1, 0),"
      " (19, NULL, 0, 0, 1, 1, 1, 1, 0)");
  aDb.exec(
      "INSERT INTO s_stop_list (menu_item_id, apid, mark_deleted) VALUES"
      " (13, 1, 0), (14, 1, 1), (11, 2, 0)");
  aDb.exec("INSERT INTO t_discount_items (id, discountid, itemid) VALUES (7, 1, 12)");
}

class MenuTest : public ReadMethodsTest {};

// The item branch: a point without a menu (menuid 0 or NULL), or no current point at all.
TEST_F(MenuTest, PointWithoutMenuListsItemsOutsideTheStopList) {
  const std::string group =
      R"({"id":"10","itemid":"10","parentid":"0","isgroup":"1","menuid":"0","price":"0",)"
      R"("name":"Напитки","blockzerosale":"%B","weight":"0","idDiscount":"0"})";
  const std::string coffee =
      R"({"id":"12","itemid":"12","parentid":"10","isgroup":"0","menuid":"0","price":"120.5",)"
      R"("name":"Кофе","blockzerosale":"%B","weight":"0","idDiscount":"7"})";
  const std::string soup =
      R"({"id":"14","itemid":"14","parentid":"0","isgroup":"0","menuid":"0","price":"180",)"
      R"("name":"Суп","blockzerosale":"%B","weight":"0.3","idDiscount":"0"})";
  const std::string tea =
      R"({"id":"11","itemid":"11","parentid":"10","isgroup":"0","menuid":"0","price":"50",)"
      R"("name":"Чай","blockzerosale":"%B","weight":"0.2","idDiscount":"0"})";
  const std::string borsch =
      R"({"id":"13","itemid":"13","parentid":"0","isgroup":"0","menuid":"0","price":"250",)"
      R"("name":"Борщ","blockzerosale":"%B","weight":"0.35","idDiscount":"0"})";
  struct Case {
    const char* name;
    bool withPoint;
    const char* menuid;
    std::string blockzerosale;
    std::string count;
    std::string dishes;
  };
  const Case cases[] = {
      // The point's stop list hides Борщ; Суп's stop-list row is lifted; Чай is stopped elsewhere.
      {"menuid 0", true, "0", "1", "4", group + "," + coffee + "," + soup + "," + tea},
      {"menuid NULL", true, "NULL", "1", "4", group + "," + coffee + "," + soup + "," + tea},
      // Without a current point nothing is stopped and blockzerosale is empty.
      {"no idap", false, "0", "", "5",
       group + "," + borsch + "," + coffee + "," + soup + "," + tea},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().truncateAll();
    seedItems(db());
    if (c.withPoint) {
      seedPoint(1, ", menuid, blockzerosale", std::string(", ") + c.menuid + ", 1");
    }
    std::string list = c.dishes;
    for (std::size_t at; (at = list.find("%B")) != std::string::npos;) {
      list.replace(at, 2, c.blockzerosale);
    }
    EXPECT_EQ(get("GetDishInfo"),
              result(R"({"DishListCount":")" + c.count + R"(","DishList":[)" + list + "]}"));
  }
}

// The menu branch: entries of the point's menu, stop list ignored, one entry per (isgroup, name).
TEST_F(MenuTest, PointWithMenuListsItsMenuEntries) {
  seedItems(db());
  seedPoint(1, ", menuid, blockzerosale", ", 5, 0");
  db().exec(
      "INSERT INTO t_menu_items (id, menuid, itemid, parentid, isgroup, name, price) VALUES"
      " (100, 5, 10, 0, 1, 'Напитки', NULL),"
      " (101, 5, 13, 0, 0, 'Борщ', 260),"    // stopped at the point, still listed
      " (102, 5, 11, 100, 0, 'Чай', 55.5),"  // two entries of one name: one is listed
      " (103, 5, 11, 100, 0, 'Чай', 55.5),"
      " (104, 5, 999, 0, 0, 'Нет товара', 1),"  // no such item
      " (105, 5, 15, 0, 0, 'Удалённое', 1),"    // the item is deleted
      " (106, 6, 12, 0, 0, 'Кофе', 1)");        // another menu
  const std::string head =
      R"({"DishListCount":"3","DishList":[)"
      R"({"id":"100","itemid":"10","parentid":"0","isgroup":"1","menuid":"5","price":"0",)"
      R"("name":"Напитки","blockzerosale":"0","weight":"0","idDiscount":"0"},)"
      R"({"id":"101","itemid":"13","parentid":"0","isgroup":"0","menuid":"5","price":"260",)"
      R"("name":"Борщ","blockzerosale":"0","weight":"0.35","idDiscount":"0"},)";
  auto tea = [](const char* id) {
    return std::string(R"({"id":")") + id +
           R"(","itemid":"11","parentid":"100","isgroup":"0","menuid":"5","price":"55.5",)"
           R"("name":"Чай","blockzerosale":"0","weight":"0.2","idDiscount":"0"}]})";
  };
  EXPECT_THAT(get("GetDishInfo"),
              AnyOf(Eq(result(head + tea("102"))), Eq(result(head + tea("103")))));
}

TEST_F(MenuTest, EmptyMenuCountsZero) {
  for (const char* menuid : {"0", "5"}) {
    SCOPED_TRACE(menuid);
    db().truncateAll();
    seedPoint(1, ", menuid", std::string(", ") + menuid);
    EXPECT_EQ(get("GetDishInfo"), result(R"({"DishListCount":"0","DishList":[]})"));
  }
}

TEST_F(MenuTest, ScalarReadsOfTheMenu) {
  seedItems(db());
  db().exec("INSERT INTO s_automated_point (id, name, menuid) VALUES (1, 'a', 5), (2, 'b', NULL)");
  struct Case {
    const char* name;
    const char* seed;
    const char* path;
    const char* value;
  };
  const Case cases[] = {
      {"menu of the point", "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1')",
       "getMenuId", "5"},
      {"menuid NULL", "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '2')", "getMenuId",
       "0"},
      {"no idap row", "", "getMenuId", "-1"},
      {"idap names no point", "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '9')",
       "getMenuId", "-1"},
      {"measurement", "", "GetMeasurement/11", "3"},
      {"measurement NULL", "", "GetMeasurement/12", "0"},
      {"unknown item", "", "GetMeasurement/999", "-1"},
      {"no price list", "", "GetTypePriceList", R"("")"},
      {"price list -1", "INSERT INTO s_config (`key`, value) VALUES ('price_type_pricelist', '-1')",
       "GetTypePriceList", R"("")"},
      {"price list 2", "INSERT INTO s_config (`key`, value) VALUES ('price_type_pricelist', '2')",
       "GetTypePriceList", R"("2")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec("DELETE FROM c_base; DELETE FROM s_config");
    if (*c.seed) db().exec(c.seed);
    EXPECT_EQ(get(c.path), result(c.value));
  }
}

TEST_F(MenuTest, PriceListTypeThatIsNoIntegerIsAnErrorReply) {
  db().exec("INSERT INTO s_config (`key`, value) VALUES ('price_type_pricelist', 'abc')");
  platform::http::Response response = request("GetTypePriceList");
  EXPECT_EQ(response.status, 500);
  EXPECT_THAT(response.body, ::testing::StartsWith(R"({"error":")"));
  EXPECT_TRUE(logLines().empty());
}

TEST_F(MenuTest, NotesLeaveOutItemIdMinusOne) {
  db().exec(
      "INSERT INTO s_note (id, itemid, name) VALUES (1, 5, 'Без лука'), (2, -1, 'Скрытая'),"
      " (3, 0, 'Острое')");
  EXPECT_EQ(get("GetBaseNote"), result(R"({"NoteCount":"2","NoteList":[)"
                                       R"({"item":"Без лука","itemid":"5"},)"
                                       R"({"item":"Острое","itemid":"0"}]})"));
  db().exec("DELETE FROM s_note");
  EXPECT_EQ(get("GetBaseNote"), result(R"({"NoteCount":"0","NoteList":[]})"));
}

}  // namespace
}  // namespace readtest
