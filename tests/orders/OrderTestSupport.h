#pragma once
// Shared by the orders tests: the log file captured in a folder of the test's own, the save
// document's encoding, a seeded point of sale, and documents the phone would send.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "orders/OrderMethods.h"
#include "support/DbTestEnv.h"

namespace orderstest {

using Json = nlohmann::ordered_json;

// Points the log file at a temporary folder (once per process) and empties it.
void clearLog();
// The messages of the log file's lines, time stamps removed, in order.
std::vector<std::string> logMessages();
// True when `expected` occur in `lines` in this order (other lines may come between).
::testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected);

std::string base64(std::string_view bytes);
inline std::string encode(const Json& doc) { return base64(doc.dump()); }

// A line object of "OrderDetailInsert" (values as JSON strings, as the phone sends them).
Json insertLine(int itemId, const std::string& price, const std::string& quantity,
                const std::string& sum, const std::string& discountSum = "0",
                const std::string& note = "");
// A new order of client `clientId` on table `objectId` in shift 7 at point 1.
Json newOrder(const std::string& guid, int objectId = 3, int clientId = 0);

// Point 1 is the current point (service 10 %, sub-order printing on), shift 7 is open, items
// 101 and 102 belong to group 100, table 3 has a service percent of 5, table 4 none (-1),
// workplace number 2 is row 9. OrdersDbTest seeds its database so before each test.
void SeedPointOfSale(testsupport::PosDatabase& aDb);
class OrdersDbTest : public testsupport::PosDbTest {
 protected:
  void SetUp() override;
  TOrderMethods fOrders;
};

}  // namespace orderstest
