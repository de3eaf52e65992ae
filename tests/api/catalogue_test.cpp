// The assembled REST catalogue against the phones' method table: every name the phone calls, with
// its argument kinds in order and its result kind, and nothing besides.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/MethodCatalogue.h"
#include "host/ServiceCatalogue.h"

namespace {

const TArgKind I = TArgKind::Integer;
const TArgKind S = TArgKind::String;

struct Declared {
  std::vector<TArgKind> args;
  TResultKind result;
  bool operator==(const Declared&) const = default;
};

// Renders a signature as text, so that a mismatch prints both sides readably: {{I, S}, R::Boolean}
// becomes "(Integer, string) -> Boolean". An argument kind other than Integer is shown as string.
std::string Describe(const Declared& aDeclared) {
  std::string text = "(";
  for (std::size_t i = 0; i < aDeclared.args.size(); ++i) {
    if (i != 0) text += ", ";
    text += aDeclared.args[i] == I ? "Integer" : "string";
  }
  // Indexed by the numeric value of TResultKind, so the words must stand in the order of its
  // enumerators, and a new kind needs its word here.
  static const char* const kResults[] = {"none", "string", "Integer", "Boolean", "JSON object"};
  return text + ") -> " + kResults[static_cast<int>(aDeclared.result)];
}

TEST(ServiceCatalogueTest, HoldsExactlyThePhonesMethodsWithTheirKinds) {
  using R = TResultKind;
  // Keys are compared with regard to case, so "getMenuId" must be registered in exactly that
  // spelling. A repeated key would be dropped without notice, which the size check below would
  // reveal.
  const std::map<std::string, Declared> table = {
      {"ActualOrderServicePercent", {{I}, R::None}},
      {"GetUserName", {{}, R::String}},
      {"GetUserPassword", {{}, R::String}},
      {"GetUser", {{S, S}, R::JsonObject}},
      {"GetDBName", {{}, R::String}},
      {"GetDBHost", {{}, R::String}},
      {"GetPort", {{}, R::String}},
      {"GetOrderStatusReady", {{I}, R::String}},
      {"getOrderToObject", {{I, I}, R::JsonObject}},
      {"GetOrderCharge", {{I, I, S}, R::JsonObject}},
      {"GetOrder", {{S}, R::String}},
      {"GetOrderInfo", {{I}, R::JsonObject}},
      {"GetOrderItem", {{I}, R::JsonObject}},
      {"GetDishInfo", {{}, R::JsonObject}},
      {"GetServicePercent", {{I, S, I, I, I}, R::String}},
      {"GetMeasurement", {{I}, R::Integer}},
      {"getMenuId", {{}, R::Integer}},
      {"GetBaseNote", {{}, R::JsonObject}},
      {"GetCashClient", {{}, R::JsonObject}},
      {"GetIdOut", {{I}, R::Integer}},
      {"GetLastSmen", {{}, R::JsonObject}},
      {"GetPointID", {{}, R::Integer}},
      {"GetPrinterId", {{I}, R::Integer}},
      {"GetTypePriceList", {{}, R::String}},
      {"PrintOrder", {{I}, R::Boolean}},
      {"GetPrintOrder", {{I, I}, R::Boolean}},
      {"GetSaleInfo", {{I}, R::JsonObject}},
      {"checkIdOrder", {{I}, R::Boolean}},
      {"isClosedSmen", {{I}, R::Boolean}},
      {"GetLocation", {{}, R::JsonObject}},
      {"GetObject", {{I}, R::JsonObject}},
      {"TestConnect", {{}, R::Boolean}},
      {"GetAPInfo", {{I}, R::JsonObject}},
      {"SaveOrder", {{S}, R::Integer}},
      {"isbusy", {{I, I}, R::Integer}},
      {"getOrderObject", {{I, I}, R::Integer}},
      {"isPrintered", {{I}, R::Boolean}},
      {"GetClient", {{S}, R::JsonObject}},
      {"GetOrderClientName", {{I}, R::String}},
      {"GetConnectorVersion", {{}, R::String}},
      {"GetMessage", {{I, I}, R::JsonObject}},
      {"GetLocalNotification", {{}, R::Boolean}},
      {"SetToken", {{S, S, S, S}, R::Boolean}},
  };
  // ASSERT stops the test here, because the comparisons below mean little against an incomplete
  // table.
  ASSERT_EQ(table.size(), 43u);  // the table itself, as the phone knows it

  std::map<std::string, Declared> registered;
  for (const TMethodEntry& entry : ServiceCatalogue().methods()) {
    // emplace keeps the first entry of a name and ignores later ones; a method registered twice
    // shows up only in the size comparison at the end.
    registered.emplace(entry.name, Declared{entry.args, entry.result});
  }
  for (const auto& [name, declared] : table) {
    SCOPED_TRACE(name);
    const auto it = registered.find(name);
    if (it == registered.end()) {
      ADD_FAILURE() << "not in the catalogue";
      // Going on after a missing name lets one run report all differences, and keeps the end
      // iterator from being dereferenced below.
      continue;
    }
    EXPECT_EQ(Describe(it->second), Describe(declared));
  }
  // The opposite direction: a registered name that the table lacks fails too.
  for (const auto& [name, declared] : registered) {
    EXPECT_TRUE(table.count(name)) << name << " " << Describe(declared) << " is not a phone method";
  }
  // Counts the list itself, not the map, so duplicates are included: 43 names with one registered
  // twice give 44.
  EXPECT_EQ(ServiceCatalogue().methods().size(), table.size());
}

}  // namespace
