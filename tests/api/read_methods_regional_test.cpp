// Fractional numbers and date-times in the workstation's regional form, one pass per locale
// (C.UTF-8 and ru_RU.UTF-8): the phone shows the texts as they come.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/SearchText.h"
#include "read_methods_support.h"

namespace readtest {
namespace {

// Expected texts for one locale. They go unchanged into quoted JSON values, so the decimal comma
// of 120,5 cannot break the text that result() parses.
struct Regional {
  const char* price;     // 120.5
  const char* total;     // 250.75
  const char* shift;     // 2024-03-05 10:00:00 to 2024-03-06 01:15:00
  const char* discount;  // 2.5
  const char* weight;    // 0.25
  const char* service;   // 7.5
};

// The set is picked by prefix: rfind with start 0 matches only at the beginning, so ru_RU.UTF-8
// gives ru and C.UTF-8 gives c. An unset LC_ALL also gives c; the null test comes first because a
// std::string must not be built from a null pointer.
const Regional& expectedForLocale() {
  static const Regional c = {"120.5", "250.75", "03/05/24 10:00:00 по 03/06/24 01:15:00",
                             "2.5",   "0.25",   "7.5"};
  static const Regional ru = {"120,5", "250,75", "05.03.2024 10:00:00 по 06.03.2024 01:15:00",
                              "2,5",   "0,25",   "7,5"};
  const char* locale = std::getenv("LC_ALL");
  return locale && std::string(locale).rfind("ru_RU", 0) == 0 ? ru : c;
}

class RegionalValuesTest : public ReadMethodsTest {};

TEST_F(RegionalValuesTest, NumbersAndDateTimesInTheRegionalForm) {
  const Regional& r = expectedForLocale();
  // The cashclientid 5 must equal the s_clients id inserted below: the GetCashClient answer
  // combines this point's 7.5 with that client's discount and name.
  seedPoint(1, ", menuid, servicepercent, cashclientid", ", 0, 7.5, 5");
  db().exec(
      "INSERT INTO s_items (id, name, parentid, isgroup, price, weight) VALUES"
      " (12, 'Кофе', 10, 0, 120.5, 0.25)");
  db().exec("INSERT INTO s_clients (id, name, discount) VALUES (5, 'Гость', 2.5)");
  db().exec("INSERT INTO s_objects (id, name) VALUES (10, 'Стол 1')");
  db().exec(
      "INSERT INTO d_changes (id, idautomated_point, dtopen, dtclosed, closed) VALUES"
      " (3, 1, '2024-03-05 10:00:00', '2024-03-06 01:15:00', 0)");
  db().exec(
      "INSERT INTO d_order (id, idout, printed, totalsum, objectid) VALUES (1, '1', 0, 250.75, "
      "10)");

  // The std::string around the first literal makes each + a string concatenation; two bare
  // character pointers cannot be added.
  EXPECT_EQ(get("GetDishInfo"),
            result(std::string(R"({"DishListCount":"1","DishList":[)") +
                   R"({"id":"12","itemid":"12","parentid":"10","isgroup":"0","menuid":"0",)" +
                   R"("price":")" + r.price + R"(","name":"Кофе","blockzerosale":"0","weight":")" +
                   r.weight + R"(","idDiscount":"0"}]})"));
  EXPECT_EQ(get("GetOrderInfo/1"),
            result(std::string(R"({"id":"1","Objectname":"Стол 1","TotalSum":")") + r.total +
                   R"(","printed":"0","objectid":"10","idout":"1"})"));
  EXPECT_EQ(
      get("GetLastSmen"),
      result(std::string(R"({"Status":"1","Charge":"3","Text":"смена с: )") + r.shift + R"("})"));
  EXPECT_EQ(get("GetCashClient"),
            result(std::string(R"({"cashclientid":"5","discount":")") + r.discount +
                   R"(","servicepercent":")" + r.service +
                   R"(","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"-1"})"));
}

// Uses no fixture, as it needs no database. ё (U+0451) and Ё (U+0401) lie 0x50 apart, but б and Б
// only 0x20, so a single fixed offset would fail the second case.
TEST(RegionalSearchTextTest, CyrillicUpperCaseUnderEveryLocale) {
  EXPECT_EQ(UpperCaseText("борщ"), "БОРЩ");
  EXPECT_EQ(UpperCaseText("ёжик в тумане"), "ЁЖИК В ТУМАНЕ");
}

}  // namespace
}  // namespace readtest
