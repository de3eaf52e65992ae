// Clients as the phone receives them: the point's cash client with the discount and service
// charge that apply, the client search with each client's discounts at the point, and the client
// name of an order. Time windows are built from the database's own date and time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/SearchText.h"
#include "read_methods_support.h"

namespace readtest {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;

// Window rows for discount aId, each in force or out of force now in its own way.
std::string windowRow(int aId, const std::string& aKind) {
  // The flag of today's weekday (one = Monday), or every flag but today's.
  std::string flags;
  // A kind that none of the comparisons below knows, such as "in force", keeps the defaults: three
  // days either side of today, the whole day and today's weekday. A misspelt kind would therefore
  // also give a row that is in force.
  const bool otherDays = aKind == "other weekday";
  // WEEKDAY counts from 0 for Monday, matching the columns one to seven, and the server turns each
  // comparison into 1 or 0. On a Wednesday (2) the "=" form gives 0, 0, 1, 0, 0, 0, 0 and the "<>"
  // form gives 1, 1, 0, 1, 1, 1, 1.
  for (int day = 0; day < 7; ++day) {
    flags += std::string(day ? ", " : "") +
             (otherDays ? "WEEKDAY(CURDATE()) <> " : "WEEKDAY(CURDATE()) = ") + std::to_string(day);
  }
  std::string dates = "CURDATE() - INTERVAL 3 DAY, CURDATE() + INTERVAL 3 DAY";
  std::string times = "'00:00:00', '23:59:59'";
  // Each kind spoils or narrows one condition and leaves the others true, so a wrong answer points
  // at the dates, the hours or the weekday flags alone.
  if (aKind == "dates passed") dates = "CURDATE() - INTERVAL 9 DAY, CURDATE() - INTERVAL 1 DAY";
  // Begin and end fall on the same day and the row still counts as in force, so both dates belong
  // to the window.
  if (aKind == "dates today") dates = "CURDATE(), CURDATE()";
  // The sums may pass midnight: at 23:30 they are 24:30:00 and 25:30:00, which MySQL time values
  // can hold, so the start still lies ahead of the current time.
  if (aKind == "later today")
    times = "ADDTIME(CURTIME(), '01:00:00'), ADDTIME(CURTIME(), '02:00:00')";
  return "INSERT INTO t_discount_time (discountid, datebegin, dateend, timestart, timeend, one, "
         "two,"
         " three, four, five, six, seven) VALUES (" +
         std::to_string(aId) + ", " + dates + ", " + times + ", " + flags + ")";
}

// Point 1 (service percent 10) whose cash client is 5 (own discount 3).
class ClientsTest : public ReadMethodsTest {
 protected:
  void SetUp() override {
    ReadMethodsTest::SetUp();
    // The second argument continues the column list and the third the value list; both begin with
    // a comma and must stay in the same order.
    seedPoint(1, ", servicepercent, cashclientid", ", 10, 5");
    // Without this row the point's cashclientid would lead to no client and GetCashClient would
    // answer {}. The 3 is the discount the client gets when no s_discount row is linked to it.
    db().exec(
        "INSERT INTO s_clients (id, name, parentid, isgroup, mark_deleted, search_client_name,"
        " discount) VALUES (5, 'Гость', 0, 0, 0, NULL, 3)");
  }
  // Discount aId of client aClient: (percent, servicepercent, usediscountsincafe,
  // useserviceincafe) as SQL values, valid at the point when aAtPoint.
  void giveDiscount(int aClient, int aId, const std::string& aValues, bool aAtPoint = true) {
    // aValues is pasted in as it stands and must hold four values in the order of the columns
    // after name, for example "15, -1, 1, 0".
    db().exec(
        "INSERT INTO s_discount (id, name, percentvalue, servicepercent, usediscountsincafe,"
        " useserviceincafe) VALUES (" +
        std::to_string(aId) + ", 'Скидка', " + aValues + ")");
    db().exec("INSERT INTO t_discount_clients (discountid, clientid) VALUES (" +
              std::to_string(aId) + ", " + std::to_string(aClient) + ")");
    // Without this row the discount stays linked to the client but not to point 1: GetCashClient
    // then reports its id with a discount of 0, and the client search leaves its values out.
    if (aAtPoint) {
      db().exec("INSERT INTO t_discount_ap (discountid, apid) VALUES (" + std::to_string(aId) +
                ", 1)");
    }
  }
};

// The inputs are kept distinct so that each number in an answer shows its source: 3 is the
// client's own discount, 10 the point's service percent, 15 and 5 the linked discount's. Flags of
// 0 turn both percentages to 0, while NULL flags fall back to 3 and 10 although discountid is
// still 20. A servicepercent of -1 means the point's 10, whatever the service flag says.
TEST_F(ClientsTest, CashClientWithTheDiscountThatApplies) {
  struct Case {
    const char* name;
    const char* discount;  // s_discount values, "" for none
    // Has no effect when discount is empty, because giveDiscount is not called then.
    bool atPoint;
    const char* window;    // "" for none
    const char* expected;  // discount, servicepercent, is_active, is_tume, then discountid
  };
  // In the window cases is_tume says that the discount has a window row and is_active that the row
  // is in force now. The percentages stay 15 and 5 in both states, so only the flags carry the
  // window's state.
  const Case cases[] = {
      {"no discount", "", true, "",
       R"("discount":"3","servicepercent":"10","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"-1")"},
      {"discount at the point", "15, 5, 1, 1", true, "",
       R"("discount":"15","servicepercent":"5","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"20")"},
      {"discount not valid at the point", "15, 5, 1, 1", false, "",
       R"("discount":"0","servicepercent":"5","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"20")"},
      {"discount not used in the cafe", "15, 5, 0, 0", true, "",
       R"("discount":"0","servicepercent":"0","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"20")"},
      {"flags not set", "15, 5, NULL, NULL", true, "",
       R"("discount":"3","servicepercent":"10","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"20")"},
      {"servicepercent -1, service used", "15, -1, 1, 1", true, "",
       R"("discount":"15","servicepercent":"10","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"20")"},
      {"servicepercent -1, service not used", "15, -1, 1, 0", true, "",
       R"("discount":"15","servicepercent":"10","is_active":"0","is_tume":"0","client_name":"Гость","discountid":"20")"},
      {"window in force", "15, 5, 1, 1", true, "in force",
       R"("discount":"15","servicepercent":"5","is_active":"1","is_tume":"1","client_name":"Гость","discountid":"20")"},
      {"window of today only", "15, 5, 1, 1", true, "dates today",
       R"("discount":"15","servicepercent":"5","is_active":"1","is_tume":"1","client_name":"Гость","discountid":"20")"},
      {"window on other weekdays", "15, 5, 1, 1", true, "other weekday",
       R"("discount":"15","servicepercent":"5","is_active":"0","is_tume":"1","client_name":"Гость","discountid":"20")"},
      {"window later today", "15, 5, 1, 1", true, "later today",
       R"("discount":"15","servicepercent":"5","is_active":"0","is_tume":"1","client_name":"Гость","discountid":"20")"},
      {"window dates passed", "15, 5, 1, 1", true, "dates passed",
       R"("discount":"15","servicepercent":"5","is_active":"0","is_tume":"1","client_name":"Гость","discountid":"20")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses discount id 20, so rows left by the case before would mix with its own.
    // Client 5 and the point are kept, as all cases share them.
    db().exec(
        "DELETE FROM s_discount; DELETE FROM t_discount_clients; DELETE FROM t_discount_ap;"
        " DELETE FROM t_discount_time");
    // An empty string starts with its terminating zero, so the test on the first character skips
    // the insert.
    if (*c.discount) giveDiscount(5, 20, c.discount, c.atPoint);
    if (*c.window) db().exec(windowRow(20, c.window));
    EXPECT_EQ(get("GetCashClient"),
              result(std::string(R"({"cashclientid":"5",)") + c.expected + "}"));
  }
}

// First the point names a client that does not exist, then the c_base rows that tell the server
// its point are gone. Both give an empty object, not an "Error".
TEST_F(ClientsTest, CashClientIsEmptyWithoutPointOrClient) {
  db().exec("UPDATE s_automated_point SET cashclientid = 99");
  EXPECT_EQ(get("GetCashClient"), result("{}"));
  db().exec("DELETE FROM c_base");
  EXPECT_EQ(get("GetCashClient"), result("{}"));
}

// What counts is the number of window rows for one discount, not whether they apply: the second
// row's dates have passed and the subquery still fails. Both methods catch this, but GetClient
// also keeps its count and list keys, with "0" and an empty list.
TEST_F(ClientsTest, DiscountWithTwoWindowRowsFailsIntoError) {
  giveDiscount(5, 20, "15, 5, 1, 1");
  db().exec(windowRow(20, "in force"));
  db().exec(windowRow(20, "dates passed"));
  EXPECT_EQ(get("GetCashClient"), result(R"({"Error":"Subquery returns more than 1 row"})"));
  EXPECT_EQ(
      get("GetClient/%D0%B3%D0%BE%D1%81%D1%82%D1%8C"),  // "гость"
      result(R"({"Error":"Subquery returns more than 1 row","ClientInfo":"0","ClientList":[]})"));
  // The first prefix ends without a space, so the server's message follows "GetCashClient"
  // directly. The lines stand in the order of the two calls.
  EXPECT_EQ(
      logLines(),
      (std::vector<std::string>{
          "Ошибка при получении информации о заказе GetCashClientSubquery returns more than 1 row",
          "Ошибка при получении клиентов Subquery returns more than 1 row"}));
}

// The client search: groups first, each client once per discount valid at the point.
class ClientSearchTest : public ClientsTest {
 protected:
  void SetUp() override {
    ClientsTest::SetUp();
    db().exec(
        "INSERT INTO s_clients (id, name, parentid, isgroup, mark_deleted, search_client_name,"
        " discount) VALUES"
        " (1, 'Иванов Иван', 3, 0, 0, 'ivanov', 2.5),"
        " (2, 'Петров', 3, 0, 0, NULL, 0),"
        " (3, 'Постоянные', 0, 1, 0, NULL, 0),"
        " (4, 'Иванов удалён', 3, 0, 1, NULL, 0),"
        " (6, 'Борщёв', 3, 0, 0, NULL, 0)");
    // Client 2 gets two discounts valid at the point, one without a window and one with, which
    // gives it two rows in the search.
    giveDiscount(2, 30, "15, 5, 1, 1");
    giveDiscount(2, 31, "20, -1, 1, 1");
    db().exec(windowRow(31, "in force"));
    giveDiscount(1, 32, "50, 50, 1, 1", false);  // not valid at the point: not listed
  }
};

// Ivanov's own discount of 2.5 does not appear: the search leaves the discount fields empty for a
// client with no discount valid at the point, where GetCashClient would fall back to the client's
// own.
TEST_F(ClientSearchTest, SearchByNameOrSearchNameInAnyLetterCase) {
  const std::string ivanov =
      R"({"id":"1","name":"Иванов Иван","discount":"","servicepercent":"","parentid":"3",)"
      R"("is_active":"","is_time":"","client_name":"Иванов Иван","discountid":"","isgroup":"0"})";
  const std::string borschev =
      R"({"id":"6","name":"Борщёв","discount":"","servicepercent":"","parentid":"3",)"
      R"("is_active":"","is_time":"","client_name":"Борщёв","discountid":"","isgroup":"0"})";
  struct Case {
    const char* search;  // the path segment as the phone sends it
    std::string list;
    const char* count;
  };
  const Case cases[] = {
      {"%D0%B8%D0%B2%D0%B0%D0%BD", ivanov, "1"},  // "иван"; the deleted Иванов is left out
      {"IVANOV", ivanov, "1"},                    // by the search name
      {"%D0%B1%D0%BE%D1%80%D1%89", borschev, "1"},        // "борщ" finds "Борщёв"
      {"%D0%91%D0%9E%D0%A0%D0%A9%D0%81", borschev, "1"},  // "БОРЩЁ"
      {"%D0%B1_%D1%80%D1%89", borschev, "1"},             // "б_рщ": "_" is a LIKE wildcard
      {"nobody", "", "0"},
  };
  // Under a case-sensitive collation only the upper-cased pattern finds the upper-cased names;
  // the last pass restores the column's own collation.
  const std::string own = db().scalar(
      "SELECT collation_name FROM information_schema.columns WHERE table_schema = DATABASE()"
      " AND table_name = 's_clients' AND column_name = 'name'");
  // EXPECT_EQ does not leave the test on a mismatch, so the second pass is still reached and later
  // tests find the column as it was.
  for (const std::string& collation : {std::string("utf8mb4_bin"), own}) {
    SCOPED_TRACE(collation);
    // MODIFY replaces the whole column definition, which is why the type is repeated beside the
    // collation.
    db().exec("ALTER TABLE s_clients MODIFY name VARCHAR(255) COLLATE " + collation +
              ", MODIFY search_client_name VARCHAR(255) COLLATE " + collation);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.search);
      EXPECT_EQ(get(std::string("GetClient/") + c.search),
                result(std::string(R"({"ClientInfo":")") + c.count + R"(","ClientList":[)" +
                       c.list + "]}"));
    }
  }
}

// ClientInfo counts rows, not different clients, so one client with two discounts gives "2".
// Discount 31 has a servicepercent of -1 and therefore shows the point's 10. The flag is called
// is_time here but is_tume in GetCashClient's answer.
TEST_F(ClientSearchTest, ClientWithTwoDiscountsIsListedTwice) {
  const std::string plain =
      R"({"id":"2","name":"Петров","discount":"15","servicepercent":"5","parentid":"3",)"
      R"("is_active":"0","is_time":"0","client_name":"Петров","discountid":"30","isgroup":"0"})";
  const std::string windowed =
      R"({"id":"2","name":"Петров","discount":"20","servicepercent":"10","parentid":"3",)"
      R"("is_active":"1","is_time":"1","client_name":"Петров","discountid":"31","isgroup":"0"})";
  const std::string head = R"({"ClientInfo":"2","ClientList":[)";
  // Nothing orders the two rows of one client, so either order is accepted.
  EXPECT_THAT(get("GetClient/%D0%BF%D0%B5%D1%82%D1%80"),  // "петр"
              AnyOf(Eq(result(head + plain + "," + windowed + "]}")),
                    Eq(result(head + windowed + "," + plain + "]}"))));
}

// Deleting three clients leaves one group and, after the insert, two other rows to list, so there
// are just two possible orders to accept. Client 4 stays in the table but is marked deleted and
// must not be counted.
TEST_F(ClientSearchTest, EmptySearchListsEveryClientWithANameGroupsFirst) {
  db().exec("DELETE FROM s_clients WHERE id IN (1, 2, 5)");
  // Row 7 has neither name, and NULL LIKE a pattern is not true even for an empty search, so it is
  // left out. Row 8 matches by its search name alone and its NULL name goes out as "".
  db().exec(
      "INSERT INTO s_clients (id, name, parentid, search_client_name) VALUES"
      " (7, NULL, 3, NULL), (8, NULL, 3, 'Только поиск')");
  const std::string group =
      R"({"id":"3","name":"Постоянные","discount":"","servicepercent":"","parentid":"0",)"
      R"("is_active":"","is_time":"","client_name":"Постоянные","discountid":"","isgroup":"1"})";
  const std::string named =
      R"({"id":"6","name":"Борщёв","discount":"","servicepercent":"","parentid":"3",)"
      R"("is_active":"","is_time":"","client_name":"Борщёв","discountid":"","isgroup":"0"})";
  const std::string searchNameOnly =
      R"({"id":"8","name":"","discount":"","servicepercent":"","parentid":"3",)"
      R"("is_active":"","is_time":"","client_name":"","discountid":"","isgroup":"0"})";
  // Groups first; the statement orders nothing else.
  const std::string head = R"({"ClientInfo":"3","ClientList":[)" + group + ",";
  EXPECT_THAT(get("GetClient/"), AnyOf(Eq(result(head + named + "," + searchNameOnly + "]}")),
                                       Eq(result(head + searchNameOnly + "," + named + "]}"))));
}

TEST_F(ClientSearchTest, SearchTextIsBoundNotPasted) {
  // Quotes and backslashes reach the statement as text of the pattern, never as SQL.
  for (const char* search : {"%27%20or%20%271%27%3D%271", "%5C", "%22"}) {
    SCOPED_TRACE(search);
    // The first text decodes to ' or '1'='1, which would list clients or break the statement if it
    // became SQL. As pattern text it matches no seeded name, so the count is "0" and there is no
    // "Error".
    EXPECT_EQ(get(std::string("GetClient/") + search),
              result(R"({"ClientInfo":"0","ClientList":[]})"));
  }
}

// The search relies on this function to match upper-cased names under a case-sensitive collation.
// Wildcards must come through unchanged, or "б_рщ" would no longer find "Борщёв".
TEST(SearchTextTest, UpperCaseFollowsTheLocaleRulesForCyrillic) {
  struct Case {
    const char* text;
    const char* upper;
  };
  const Case cases[] = {
      {"борщ", "БОРЩ"},
      {"ёлка", "ЁЛКА"},
      {"Mixed текст 12", "MIXED ТЕКСТ 12"},
      {"", ""},
      {"%_", "%_"},
      {"\xff\xd0", "\xff\xd0"},  // not UTF-8: as is
      {"straße", "STRAßE"},      // letter by letter: ß has no single upper-case letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UpperCaseText(c.text), c.upper);
  }
}

TEST_F(ClientsTest, ClientNameOfAnOrder) {
  // Order 1 has a real client, order 2 points at a missing one, order 3 has none, and 404 is no
  // order at all. The last three answer with an empty string, so the phone cannot tell them apart.
  db().exec("INSERT INTO d_order (id, clientid) VALUES (1, 5), (2, 99), (3, NULL)");
  const std::pair<const char*, const char*> cases[] = {
      {"1", R"("Гость")"}, {"2", R"("")"}, {"3", R"("")"}, {"404", R"("")"}};
  for (const auto& [order, name] : cases) {
    SCOPED_TRACE(order);
    EXPECT_EQ(get(std::string("GetOrderClientName/") + order), result(name));
  }
}

}  // namespace
}  // namespace readtest
