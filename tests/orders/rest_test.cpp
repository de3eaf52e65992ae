// The orders methods as the phone calls them: through the REST frame (without sockets), against
// the real test server.
#include <gtest/gtest.h>

#include <regex>

#include "OrderTestSupport.h"
#include "api/MethodCatalogue.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "orders/Catalogue.h"

using namespace orderstest;
using platform::http::Request;
using platform::http::Response;

namespace {

class OrdersRestTest : public OrdersDbTest {
 protected:
  static TMethodList methods(TOrderMethods& aOrders) {
    TMethodList list;
    AppendApiMethods(list);
    AppendOrderMethods(list, aOrders);
    return list;
  }
  TMethodCatalogue fCatalogue{methods(fOrders)};
  TDMWeb fWeb{fCatalogue};

  Response get(const std::string& aPath, std::vector<platform::http::Header> aHeaders = {}) {
    return fWeb.HandleRequest(
        Request{"GET", "/datasnap/rest/TServerWaiterClass/" + aPath, std::move(aHeaders), ""});
  }
  static std::string sessionOf(const Response& aResponse) {
    std::smatch m;
    const std::string pragma = aResponse.header("Pragma");
    return std::regex_search(pragma, m, std::regex(R"(dssession=([0-9.]+))")) ? m[1].str() : "";
  }
};

TEST_F(OrdersRestTest, SaveOrderWithSlashAndPlusInItsBase64) {
  // Three "~" and three "?" in a row: one of each lands last in a group of three bytes, which
  // gives "+" (0x7E) and "/" (0x3F) in the Base64 text.
  Json doc = newOrder("REST-1", 3);
  doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
  const std::string note = "заметка ~~~???";
  doc["OrderNote"] = note;
  const std::string encoded = encode(doc);
  ASSERT_NE(encoded.find('/'), std::string::npos);
  ASSERT_NE(encoded.find('+'), std::string::npos);
  const std::string segment = std::regex_replace(encoded, std::regex("/"), "%2F");

  const Response r = get("SaveOrder/" + segment);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = db().scalar("select id from d_order");
  EXPECT_EQ(r.body, R"({"result":[)" + id + "]}");
  EXPECT_EQ(db().scalar("select note from d_order"), note);
  // The save closed its session: the id it was given has ended.
  const std::string session = sessionOf(r);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(get("checkIdOrder/0", {{"Pragma", "dssession=" + session}}).status, 403);

  // The same order again, as a POST to the quoted name with the document as the body.
  const Response again = fWeb.HandleRequest(Request{
      "POST", "/datasnap/rest/TServerWaiterClass/%22SaveOrder%22", {}, Json(encoded).dump()});
  EXPECT_EQ(again.body, R"({"result":[-2]})");
}

TEST_F(OrdersRestTest, OtherMethodsOverTheFrame) {
  db().exec("insert into d_order (id, printed) values (60, 0)");
  EXPECT_EQ(get("GetServicePercent/4/abc/0/1/0").body, R"({"result":["abc"]})");
  EXPECT_EQ(get("GetSaleInfo/1").body, R"({"result":[{"ServicePercentAP":"10"}]})");
  EXPECT_EQ(get("GetPrinterId/101").body, R"({"result":[4]})");
  EXPECT_EQ(get("PrintOrder/60").body, R"({"result":[true]})");
  EXPECT_EQ(get("GetPrintOrder/60/1").body, R"({"result":[true]})");
  EXPECT_EQ(get("checkIdOrder/0").body, R"({"result":[true]})");
  EXPECT_EQ(get("ActualOrderServicePercent/60").body, R"({"result":[]})");
  EXPECT_EQ(db().rows("select orderid, status from r_print_order"),
            std::vector<std::string>{"60|1"});
  // Methods that hold no query of their own keep their session.
  const Response first = get("GetPrinterId/101");
  const std::string session = sessionOf(first);
  EXPECT_EQ(get("GetSaleInfo/1", {{"Pragma", "dssession=" + session}}).status, 200);
}

}  // namespace
