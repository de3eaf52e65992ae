// The list answers byte for byte: every list method through the frame, for a table of cases
// (empty lists, names outside ASCII, control characters and escapes, fractional values, the
// "Error" edge, a menu of 5,000 entries), against answers recorded from the server in
// list_answers.golden. The phone parses these texts as they stand, so a change in the writer that
// moves one byte shows here.
//
// Each line of the golden file is a case name, a tab, the status and the whole body (wire text is
// ASCII and has no line breaks); a long body is kept as "#<size>:<FNV-1a 64 in hex>". With
// TRIVODESK_RECORD_GOLDEN=1 the test writes the file from the current answers instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "read_methods_support.h"

namespace readtest {
namespace {

constexpr std::size_t kLongBody = 4096;

std::string Fingerprint(const std::string& aBody) {
  if (aBody.size() <= kLongBody) return aBody;
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : aBody) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return "#" + std::to_string(aBody.size()) + ":" + text;
}

std::map<std::string, std::string> ReadGolden() {
  std::map<std::string, std::string> golden;
  std::ifstream in(TRIVODESK_LIST_GOLDEN);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) golden[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return golden;
}

// A point with a menu (5) or without (0), items with awkward names, notes, halls and tables, a
// client, a shift with an order and its lines.
void seedRestaurant(testsupport::PosDatabase& aDb, const char* aMenuId) {
  aDb.exec(std::string("INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
                       "INSERT INTO s_automated_point (id, name, menuid, blockzerosale) VALUES "
                       "(1, 'Касса', ") +
           aMenuId + ", 1)");
  aDb.exec(
      "INSERT INTO s_items (id, name, parentid, isgroup, price, weight, i_useinmenu) VALUES"
      " (10, 'Напитки', 0, 1, NULL, NULL, 1),"
      " (11, 'Чай \"крепкий\"', 10, 0, 50.25, 0.2, 1),"
      " (12, 'Пицца 🍕 и \\\\ слэш', 10, 0, 1234.5, NULL, 1),"
      " (13, 'Таб\\tперевод\\nстроки\\r и \\Z', 0, 0, 0.1, 0.3, 1),"
      " (14, 'Ĳ ß € 中文', 0, 0, -7, 1e-5, 1)");
  aDb.exec("INSERT INTO t_discount_items (id, discountid, itemid) VALUES (7, 1, 12)");
  aDb.exec(
      "INSERT INTO t_menu_items (id, menuid, itemid, parentid, isgroup, name, price) VALUES"
      " (100, 5, 10, 0, 1, 'Напитки', NULL), (101, 5, 11, 100, 0, 'Чай \"крепкий\"', 55.5),"
      " (102, 5, 12, 100, 0, 'Пицца 🍕', 99.99), (103, 5, 13, 0, 0, 'a\\tb', 1)");
  aDb.exec(
      "INSERT INTO s_note (itemid, name) VALUES (11, 'Без сахара'), (12, 'Острый \"соус\"\\n'),"
      " (-1, 'скрыта')");
  aDb.exec(
      "INSERT INTO s_location (id, name, pointid) VALUES (1, 'Зал \"Главный\"', 1);"
      "INSERT INTO s_objects (id, name, locationid) VALUES (10, 'Стол 1', 1), (11, 'Стол\\t2', 1),"
      " (12, 'Бар', 0)");
  // The clients' list is ordered by isgroup alone: one group and one client keep its order the
  // same on every server.
  aDb.exec(
      "INSERT INTO s_clients (id, name, parentid, isgroup, mark_deleted, search_client_name,"
      " discount) VALUES (5, 'Гость \"VIP\"', 0, 1, 0, NULL, 3.5), (6, 'Петров', 0, 0, 0, NULL, "
      "0)");
  aDb.exec(
      "INSERT INTO d_changes (id, idautomated_point, dtopen, dtclosed, closed) VALUES"
      " (2, 1, '2024-03-05 09:30:00', NULL, 0)");
  aDb.exec(
      "INSERT INTO d_order (id, idout, printed, discountsum, totalsum, objectid, closed,"
      " employeeid, changeid, idautomated_point, clientid) VALUES"
      " (1, '1', 1, 12.5, 250.75, 11, 0, 7, 2, 1, 5), (2, '2', 0, NULL, 100, 12, 0, 7, 2, 1, 6)");
  aDb.exec(
      "INSERT INTO t_object_design_link (id, objectid, orderid) VALUES (1, 11, 1), (2, 12, 2)");
  aDb.exec(
      "INSERT INTO t_order (id, orderid, itemid, price, quantity, servicesum, discountsum)"
      " VALUES (1, 1, 11, 50.25, 2, 10, 0), (2, 1, 12, 20.5, 1.5, 0, 3.25)");
}

// A menu of aEntries entries (the first 50 groups), every tenth with an item discount.
void seedLongMenu(testsupport::PosDatabase& aDb, int aEntries) {
  aDb.exec(
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
      "INSERT INTO s_automated_point (id, name, menuid, blockzerosale) VALUES (1, 'Касса', 5, 0)");
  std::string items = "INSERT INTO s_items (id, name, parentid, isgroup, price, weight) VALUES ";
  std::string entries =
      "INSERT INTO t_menu_items (id, menuid, itemid, parentid, isgroup, name, price) VALUES ";
  std::string discounts = "INSERT INTO t_discount_items (discountid, itemid) VALUES ";
  for (int i = 1; i <= aEntries; ++i) {
    const bool group = i <= 50;
    const std::string id = std::to_string(i);
    const std::string parent = group ? "0" : std::to_string(1 + i % 50);
    const std::string name = (group ? "'Раздел " : "'Блюдо \"") + id + (group ? "'" : "\"'");
    const std::string price = group ? "NULL" : std::to_string(i % 400) + ".5";
    const std::string sep = i == 1 ? "" : ",";
    items += sep + "(" + id + ", " + name + ", " + parent + ", " + (group ? "1" : "0") + ", " +
             price + ", 0.25)";
    entries += sep + "(" + id + ", 5, " + id + ", " + parent + ", " + (group ? "1" : "0") + ", " +
               name + ", " + price + ")";
    if (i % 10 == 0) discounts += std::string(i == 10 ? "" : ",") + "(1, " + id + ")";
  }
  aDb.exec(items + ";" + entries + ";" + discounts);
}

class ListAnswersTest : public ReadMethodsTest {};

TEST_F(ListAnswersTest, AnswersEqualTheRecordedOnes) {
  struct Case {
    const char* name;
    std::function<void(testsupport::PosDatabase&)> seed;
    const char* path;
    const char* tableAway = nullptr;  // renamed away while the call runs
  };
  auto restaurant = [](const char* aMenuId) {
    return [aMenuId](testsupport::PosDatabase& aDb) { seedRestaurant(aDb, aMenuId); };
  };
  auto nothing = [](testsupport::PosDatabase&) {};
  const std::vector<Case> cases = {
      {"dishes, empty", nothing, "GetDishInfo"},
      {"dishes, items", restaurant("0"), "GetDishInfo"},
      {"dishes, menu", restaurant("5"), "GetDishInfo"},
      {"dishes, error", restaurant("5"), "GetDishInfo", "t_menu_items"},
      {"dishes, 5000", [](testsupport::PosDatabase& aDb) { seedLongMenu(aDb, 5000); },
       "GetDishInfo"},
      {"notes, empty", nothing, "GetBaseNote"},
      {"notes", restaurant("0"), "GetBaseNote"},
      {"notes, error", restaurant("0"), "GetBaseNote", "s_note"},
      {"halls, empty", nothing, "GetLocation"},
      {"halls", restaurant("0"), "GetLocation"},
      {"halls, error", restaurant("0"), "GetLocation", "s_objects"},
      {"tables", restaurant("0"), "GetObject/1"},
      {"tables, none", restaurant("0"), "GetObject/99"},
      {"orders on a table", restaurant("0"), "getOrderToObject/11/7"},
      {"orders on a table, error", restaurant("0"), "getOrderToObject/11/7", "s_clients"},
      {"clients", restaurant("0"), "GetClient/"},
      {"clients, none", restaurant("0"), "GetClient/zzz"},
      {"clients, error", restaurant("0"), "GetClient/x", "s_clients"},
      {"shift orders", restaurant("0"), "GetOrderCharge/2/1/7"},
      {"shift orders, error", restaurant("0"), "GetOrderCharge/2/1/7", "d_order"},
      {"order lines", restaurant("0"), "GetOrderItem/1"},
      {"order lines, none", restaurant("0"), "GetOrderItem/2"},
      {"order lines, error", restaurant("0"), "GetOrderItem/1", "t_order"},
  };

  const bool record = std::getenv("TRIVODESK_RECORD_GOLDEN") != nullptr;
  const std::map<std::string, std::string> golden = ReadGolden();
  std::ostringstream recorded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().truncateAll();
    c.seed(db());
    std::string body;
    {
      std::unique_ptr<TableAway> away;
      if (c.tableAway) away = std::make_unique<TableAway>(db(), c.tableAway);
      const platform::http::Response response = request(c.path);
      body = std::to_string(response.status) + " " + response.body;
    }
    // Error texts name the suite's database, whose name carries the process id.
    for (std::size_t at; (at = body.find(db().name())) != std::string::npos;) {
      body.replace(at, db().name().size(), "pos");
    }
    if (record) {
      recorded << c.name << '\t' << Fingerprint(body) << '\n';
      continue;
    }
    const auto expected = golden.find(c.name);
    ASSERT_NE(expected, golden.end()) << "no recorded answer";
    EXPECT_EQ(Fingerprint(body), expected->second) << body.substr(0, 2000);
  }
  if (record) {
    std::ofstream(TRIVODESK_LIST_GOLDEN) << recorded.str();
    GTEST_SKIP() << "recorded " << TRIVODESK_LIST_GOLDEN;
  }
}

}  // namespace
}  // namespace readtest
