// A few read methods through the real HTTP server on a loopback port, as a phone calls them.
#include <gtest/gtest.h>

#include <memory>

#include "platform/HttpServer.h"
#include "read_methods_support.h"
#include "support/HttpClient.h"

namespace readtest {
namespace {

struct HttpAnswer {
  // Stays 0 when no HTTP reply arrived; fetch() reports that case as a failure.
  int status = 0;
  std::string contentType;
  std::string body;
};

class ReadOverHttpTest : public ReadMethodsTest {
 protected:
  void SetUp() override {
    ReadMethodsTest::SetUp();
    platform::http::ServerOptions options;
    options.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so fetch() has to ask the running server for the
    // number.
    options.port = 0;
    // The lambda captures nothing, so the handler holds no pointer to the fixture object.
    fServer = std::make_unique<platform::http::HttpServer>(
        [](const platform::http::Request& aRequest) { return web().HandleRequest(aRequest); },
        options);
    fServer->start();
  }
  void TearDown() override { fServer.reset(); }

  // The path is appended as it stands, so callers must percent-encode letters and any slash inside
  // an argument.
  HttpAnswer fetch(const std::string& aPath) {
    const httptest::Reply reply =
        httptest::get(fServer->port(), "/datasnap/rest/TServerWaiterClass/" + aPath);
    // A non-fatal check, since ASSERT_ macros need a void function; the caller still gets an
    // answer, with status 0.
    EXPECT_NE(reply.status, 0) << reply.error;
    return {reply.status, reply.header("content-type"), reply.body};
  }

  std::unique_ptr<platform::http::HttpServer> fServer;
};

TEST_F(ReadOverHttpTest, PhoneReadsMenuClientsAndOrdersOverHttp) {
  // With menuid 0 the dish list is read from s_items, so no t_menu_items rows are needed.
  seedPoint(1, ", menuid, cashclientid", ", 0, 5");
  db().exec(
      "INSERT INTO s_items (id, name, parentid, isgroup, price, weight) VALUES"
      " (12, 'Кофе', 10, 0, 120.5, NULL)");
  // The search text is lower-case "борщ" and search_client_name is NULL, yet the client must be
  // found, with its name returned as client_name.
  db().exec("INSERT INTO s_clients (id, name, search_client_name) VALUES (6, 'Борщёв', NULL)");
  // The slash in the guid travels as %2F, which keeps "зак/2" one argument; objectid 0 yields "не
  // указан".
  db().exec(
      "INSERT INTO d_order (id, printed, discountsum, totalsum, objectid, waiter_guid) VALUES"
      " (2, 0, 0, 100, 0, 'зак/2')");
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"GetDishInfo",
       result(R"({"DishListCount":"1","DishList":[{"id":"12","itemid":"12","parentid":"10",)"
              R"("isgroup":"0","menuid":"0","price":"120.5","name":"Кофе","blockzerosale":"0",)"
              R"("weight":"0","idDiscount":"0"}]})")},
      {"GetClient/%D0%B1%D0%BE%D1%80%D1%89",  // "борщ"
       result(R"({"ClientInfo":"1","ClientList":[{"id":"6","name":"Борщёв","discount":"",)"
              R"("servicepercent":"","parentid":"0","is_active":"","is_time":"",)"
              R"("client_name":"Борщёв","discountid":"","isgroup":"0"}]})")},
      {"GetOrder/%D0%B7%D0%B0%D0%BA%2F2",
       R"({"result":["{\"id\":\"2\",\"objectid\":\"0\",\"Objectname\":\"\u043D\u0435 )"
       R"(\u0443\u043A\u0430\u0437\u0430\u043D\",\"TotalSum\":\"100\",\"discountsum\":\"0\",)"
       R"(\"printed\":\"0\"}"]})"},
      {"GetMeasurement/404", R"({"result":[-1]})"},
      {"isPrintered/2", R"({"result":[false]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpAnswer answer = fetch(c.path);
    // Holds for the unknown item 404 too: its -1 is an ordinary result, not an HTTP error.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
}  // namespace readtest
