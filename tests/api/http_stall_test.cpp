// The REST service while the database stalls (its server frozen with SIGSTOP): the calls that
// wait for it hold every place, the liveness check is still answered on a reserve place, and the
// database's I/O time-out ends the waiting calls so that their places come free.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/MethodCatalogue.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "platform/HttpServer.h"
#include "support/HttpClient.h"
#include "support/RestartableDb.h"
#include "support/WaitUntil.h"

using httptest::Client;
using httptest::Reply;
using platform::http::HttpServer;
using platform::http::ServerOptions;

namespace {

const std::string kBase = "/datasnap/rest/TServerWaiterClass/";
std::atomic<int> gWaiting{0};

TMethodList StallMethods() {
  TMethodList list;
  AppendApiMethods(list);
  // A call that needs the database, as a save does.
  list.push_back({"Stall", {}, [](auto&) {
                    ++gWaiting;
                    struct TLeave {
                      ~TLeave() { --gWaiting; }
                    } leave;
                    return TMethodResult{
                        std::int32_t{TQueryHelper::getValue("select 1 as one", "one")}};
                  }});
  return list;
}

TEST(HttpStallTest, TestConnectIsAnsweredWhileCallsWaitForAStalledDatabase) {
  testsupport::RestartableServer db;
  platform::db::ConnectionParams params = db.params();
  // Long enough that all 32 calls and the checks below happen inside it on a loaded machine,
  // short enough that the test does not wait for the real 30 s.
  params.ioTimeout = 15;
  TConnectionRing::instance().configure(params);
  // Every ring session opened and kept, so that each waiting call waits on a read, for the I/O
  // time-out, and not on a new session's greeting, whose 5 s connect time-out a loaded machine can
  // spend before the 32nd call arrives.
  for (int n = 1; n <= TConnectionRing::kSize; ++n) {
    TConnectionRing::instance().connection(n).open();
  }
  ASSERT_EQ(TQueryHelper::getValue("select 1 as one", "one"), 1);

  const TMethodCatalogue catalogue(StallMethods());
  TDMWeb web(catalogue);
  ServerOptions options;
  options.port = 0;
  options.reserveFor = &TDMWeb::NeedsNoDatabase;
  HttpServer server([&web](platform::http::Request& r) { return web.HandleRequest(std::move(r)); },
                    options);
  server.start();

  db.freeze();
  // 32 calls from two addresses wait for the database and hold every place.
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 32; ++i) {
    waiting.push_back(std::make_unique<Client>(server.port(), std::chrono::seconds(60),
                                               i % 2 ? "127.0.0.2" : "127.0.0.3"));
    ASSERT_FALSE(waiting.back()->send("GET", kBase + "Stall/"));
  }
  ASSERT_TRUE(
      testsupport::WaitUntil([] { return gWaiting.load() == 32; }, std::chrono::seconds(20)));

  // The liveness check is answered from another address, again and again on its one reserve
  // place; any other call is the 33rd and is refused as the service always refused it.
  for (int i = 0; i < 20; ++i) {
    Client phone(server.port(), std::chrono::seconds(10), "127.0.0.4");
    const Reply alive = phone.get(kBase + "TestConnect/");
    EXPECT_EQ(alive.status, 200) << alive.error;
    EXPECT_EQ(alive.body, R"({"result":[true]})");
  }
  Client other(server.port(), std::chrono::seconds(10), "127.0.0.5");
  const Reply refused = other.get(kBase + "GetPointID/");
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.body, platform::http::kBusyText);

  // The statements give up after the I/O time-out, long before the database comes back: every
  // waiting call is answered (with the method's error) and its place is free again.
  const auto start = std::chrono::steady_clock::now();
  for (auto& client : waiting) {
    const Reply r = client->read();
    EXPECT_NE(r.status, 0) << r.error;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_EQ(gWaiting.load(), 0);
  db.thaw();
  Client after(server.port(), std::chrono::seconds(20), "127.0.0.5");
  EXPECT_EQ(after.get(kBase + "Stall/").body, R"({"result":[1]})");
}

}  // namespace
