// Black-box tests: the real HTTP server under the REST frame on a free port, talked to with a real
// HTTP client. The database is down (the ring points at a closed port): nothing here needs it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/MethodCatalogue.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "data/HostParams.h"
#include "platform/HttpServer.h"
#include "support/HttpClient.h"
#include "support/RawSocket.h"
#include "support/WaitUntil.h"

using httptest::Client;
using httptest::Reply;
using platform::http::HttpServer;
using platform::http::ServerOptions;

namespace {

const std::string kBase = "/datasnap/rest/TServerWaiterClass/";

// A gate that holds every call of the stand-in "Hold" until it is opened.
struct Gate {
  // Guards inside and open, which the handlers and the test thread both use.
  std::mutex mutex;
  // Signalled when a call enters and again when the gate opens. Tests and held calls wait on the
  // same variable, so it takes notify_all: notify_one could wake the wrong kind of waiter.
  std::condition_variable changed;
  // Calls waiting in Hold at this moment: raised before the wait and lowered after it, so finished
  // calls do not count.
  int inside = 0;
  bool open = true;
};
Gate gGate;
// Counts the calls that really reached EchoText, so a test can show that a refused request got no
// further than the server.
std::atomic<int> gEchoCalls{0};
std::string gSavedDocument;  // what the stand-in SaveOrder received

// The api/ catalogue, plus stand-ins for methods of other subsystems and for the tests' own needs.
TMethodList TestMethods() {
  TMethodList list;
  AppendApiMethods(list);
  std::set<std::string> names;
  for (const auto& m : list) names.insert(m.name);
  auto add = [&](TMethodEntry aEntry) {
    if (names.insert(aEntry.name).second) list.push_back(std::move(aEntry));
  };
  add({"SaveOrder", {TArgKind::String}, [](const std::vector<TArgValue>& a) {
         gSavedDocument = std::get<std::string>(a[0]);
         return TMethodResult{std::int32_t{1}};
       }});
  add({"ActualOrderServicePercent", {TArgKind::Integer}, [](auto&) {
         return TMethodResult{TNoResult{}};
       }});
  add({"EchoText", {TArgKind::String}, [](const std::vector<TArgValue>& a) {
         ++gEchoCalls;
         return TMethodResult{std::get<std::string>(a[0])};
       }});
  add({"Hold", {}, [](auto&) {
         std::unique_lock lock(gGate.mutex);
         ++gGate.inside;
         gGate.changed.notify_all();
         gGate.changed.wait(lock, [] { return gGate.open; });
         --gGate.inside;
         return TMethodResult{true};
       }});
  return list;
}

// Returns the three-part id, or an empty string if the header differs anywhere, since regex_match
// has to cover the whole value. So "dssession=12.345.6,dssessionexpires=1200" gives "12.345.6",
// while another expiry gives nothing.
std::string SessionOf(const Reply& aReply) {
  static const std::regex form(R"(dssession=(\d{1,6}\.\d{1,6}\.\d{1,6}),dssessionexpires=1200)");
  std::smatch m;
  // Kept in a local because the match results point into this string until m[1] is copied out.
  const std::string pragma = aReply.header("pragma");
  return std::regex_match(pragma, m, form) ? m[1].str() : std::string();
}

// What the tests wait for, by the name they use.
template <class Predicate>
bool WaitFor(Predicate&& aDone, std::chrono::milliseconds aWithin = std::chrono::seconds(10)) {
  return testsupport::WaitUntil(aDone, aWithin);
}

class HttpFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    THostParams host;
    host.Fhost = "10.0.0.5";
    host.FDBName = "pos_main";
    host.FPort = "3306";
    // Registered by pointer, so the object has to live until tear-down clears the source.
    sHost = new TFixedHostParams(host);
    SetHostParamsSource(sHost);
    // The database is down: connections are refused.
    platform::db::ConnectionParams down;
    down.host = "127.0.0.1";
    down.port = 1;
    down.user = "nobody";
    TConnectionRing::instance().configure(down);

    // The frame takes the catalogue by reference and the handler reaches the frame through sWeb,
    // so each is built before its user and deleted after it.
    sCatalogue = new TMethodCatalogue(TestMethods());
    sWeb = new TDMWeb(*sCatalogue);
    ServerOptions options;
    // Port 0 lets the system choose a free port; Port() reads the real number once the server has
    // started.
    options.port = 0;
    sServer = new HttpServer([](const auto& r) { return sWeb->HandleRequest(r); }, options);
    sServer->start();
  }
  static void TearDownTestSuite() {
    // The server goes first, because its handler calls sWeb.
    delete sServer;
    delete sWeb;
    delete sCatalogue;
    SetHostParamsSource(nullptr);
    delete sHost;
  }
  // Each test begins with no connections because several count places exactly: with one left over,
  // filling 32 places would already be one too many.
  void SetUp() override {
    // Connections of the previous test end on the server's side a moment after the client's.
    ASSERT_TRUE(WaitFor([] { return sServer->activeConnections() == 0; }));
  }

  static std::uint16_t Port() { return sServer->port(); }

  static TFixedHostParams* sHost;
  static TMethodCatalogue* sCatalogue;
  static TDMWeb* sWeb;
  static HttpServer* sServer;
};
TFixedHostParams* HttpFrameTest::sHost = nullptr;
TMethodCatalogue* HttpFrameTest::sCatalogue = nullptr;
TDMWeb* HttpFrameTest::sWeb = nullptr;
HttpServer* HttpFrameTest::sServer = nullptr;

TEST_F(HttpFrameTest, TestConnectAnswersWithNewSessionWhileTheDatabaseIsDown) {
  Client client(Port());
  const Reply r = client.get(kBase + "TestConnect");
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, R"({"result":[true]})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_FALSE(SessionOf(r).empty()) << r.header("pragma");

  // The database really is down: a method that needs it gets the frame's error reply.
  const Reply point = client.get("/DataSnap/REST/TServerWaiterClass/GetPointID/");
  EXPECT_EQ(point.status, 500);
  // rfind with position 0 tests for a prefix only; the rest of the body is the database's own
  // message.
  EXPECT_EQ(point.body.rfind(R"({"error":")", 0), 0u) << point.body;
}

TEST_F(HttpFrameTest, WireCasesOverOneKeptAliveConnection) {
  struct Case {
    const char* verb;
    std::string target;
    const char* body;
    int status;
    std::string response;
  };
  // A plain SaveOrder sent by POST is looked up as updateSaveOrder and fails, while the name in
  // encoded quotes (%22) is called as it stands. POST brings the argument in its body; the PUT row
  // brings it in the path and is answered with 201.
  const Case cases[] = {
      {"GET", "/DataSnap/REST/TServerWaiterClass/TestConnect/", "", 200, R"({"result":[true]})"},
      {"GET", kBase + "GetMeasurement/abc", "", 500,
       R"({"error":"'abc' is not a valid integer value"})"},
      {"GET", kBase + "GetMeasurement/5/6", "", 500,
       R"({"error":"Server method TServerWaiterClass.GetMeasurement consumed only 1 input )"
       R"(parameters out of 2. Either call with more parameters or change method definition."})"},
      {"POST", kBase + "SaveOrder", R"("eyJ9")", 500,
       R"({"error":"TServerWaiterClass.updateSaveOrder method not found in the server method )"
       R"(list"})"},
      {"POST", kBase + "%22SaveOrder%22", R"("eyJ9")", 200, R"({"result":[1]})"},
      {"PUT", kBase + "%22SaveOrder%22/abc/", "", 201, R"({"result":[1]})"},
      {"GET", kBase + "ActualOrderServicePercent/7/", "", 200, R"({"result":[]})"},
      {"GET", kBase + "EchoText/%D0%A1%D1%82%D0%BE%D0%BB%205%01%0A/", "", 200,
       R"({"result":["\u0421\u0442\u043E\u043B 5\u0001\u000A"]})"},
      {"GET", kBase + "GetDBName/", "", 200, R"({"result":["pos_main"]})"},
      {"GET", kBase + "GetPort/", "", 200, R"({"result":["3306"]})"},
      {"GET", kBase + "GetUserName/", "", 200, R"({"result":["waiterUser"]})"},
      {"GET", kBase + "GetConnectorVersion/", "", 200, R"({"result":["1.0.0.0"]})"},
      {"GET", "/favicon.ico", "", 404, "Not Found"},
  };
  Client client(Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    const Reply r = client.request(c.verb, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(r.body, c.response);
  }
  EXPECT_EQ(gSavedDocument, "abc");

  // An unsupported verb is answered in the reason phrase and does not cost the client its
  // connection.
  const Reply patch = client.request("PATCH", kBase + "TestConnect");
  EXPECT_EQ(patch.status, 501);
  EXPECT_EQ(patch.reason,
            "Command PATCH in request is not supported. Accepted commands are: GET, POST, PUT "
            "and DELETE");
  // Still the same connection.
  EXPECT_EQ(client.get(kBase + "TestConnect").status, 200);
}

TEST_F(HttpFrameTest, RepeatedSessionOfAClosingMethodIsRefused) {
  Client client(Port());
  const Reply host = client.get(kBase + "GetDBHost/");
  EXPECT_EQ(host.status, 200);
  EXPECT_EQ(host.body, R"({"result":["10.0.0.5"]})");
  // GetDBHost closes its session within the call, so this id is already spent when the reply
  // arrives.
  const std::string id = SessionOf(host);
  ASSERT_FALSE(id.empty());

  const Reply again = client.get(kBase + "TestConnect/", {{"Pragma", "dssession=" + id}});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.reason, "Session has expired");
  EXPECT_EQ(again.body,
            R"({"SessionExpired":"The specified session has expired due to inactivity or was )"
            R"(an invalid Session ID"})");

  // A session of a method that does not close it goes on.
  const std::string open = SessionOf(client.get(kBase + "TestConnect/"));
  const Reply kept = client.get(kBase + "TestConnect/", {{"Pragma", "dssession=" + open}});
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.header("pragma"), "");
}

// Returns aBytes characters plus "==", so two more than asked for. The seed is fixed and mt19937
// is defined to give the same sequence everywhere, so each run sends the same text.
std::string Base64Document(std::size_t aBytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(42);
  std::string text;
  // The alphabet has 64 characters before its closing zero, so the remainder, 0 to 63, never picks
  // that zero.
  for (std::size_t i = 0; i < aBytes; ++i) text += kAlphabet[random() % 64];
  return text + "==";
}

// Only the slash is encoded, as it would otherwise split the argument into two path segments:
// "a/b+c" becomes "a%2Fb+c". The plus goes out raw, so the test also shows that it is not read as
// a space.
std::string EncodeSlashes(const std::string& aText) {
  std::string out;
  for (char c : aText) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

TEST_F(HttpFrameTest, LongBase64ArgumentArrivesUnchanged) {
  // A 300-line order is a few hundred kilobytes of Base64 in one path segment.
  const std::string document = Base64Document(400 * 1024);
  // Without a plus in the document, the comparison below would say nothing about how a plus is
  // treated.
  ASSERT_NE(document.find('+'), std::string::npos);
  Client client(Port());
  const Reply r = client.get(kBase + "EchoText/" + EncodeSlashes(document) + "/");
  ASSERT_EQ(r.status, 200) << r.error;
  // The document is expected as it is, so the JSON writer must leave slashes and pluses unescaped.
  EXPECT_EQ(r.body, R"({"result":[")" + document + R"("]})");
}

TEST_F(HttpFrameTest, RequestBeyondTheBoundsIsRefusedWithoutACall) {
  // Compared as a difference, since other tests of the suite call EchoText as well.
  const int calls = gEchoCalls.load();
  {
    Client client(Port());
    const Reply r = client.get(kBase + "EchoText/" + std::string(1024 * 1024 + 1, 'A'));
    EXPECT_EQ(r.status, 414) << r.error;
    // Unlike the 501 for PATCH, this refusal also ends the connection.
    EXPECT_TRUE(client.closedByServer(std::chrono::seconds(5)));
  }
  ServerOptions small;
  small.port = 0;
  // A low limit keeps the request small: 65,537 bytes against 65,536 allowed.
  small.bodyLimit = 64 * 1024;
  // Uses the same frame as the suite's server, so a call that slipped through would raise the same
  // counter.
  HttpServer server([](const auto& r) { return sWeb->HandleRequest(r); }, small);
  server.start();
  {
    Client client(server.port());
    const Reply r =
        client.request("POST", kBase + "%22EchoText%22", std::string(64 * 1024 + 1, ' '));
    EXPECT_EQ(r.status, 413) << r.error;
    EXPECT_TRUE(client.closedByServer(std::chrono::seconds(5)));
  }
  EXPECT_EQ(gEchoCalls.load(), calls);
  // The server goes on serving.
  Client client(Port());
  EXPECT_EQ(client.get(kBase + "EchoText/ok").body, R"({"result":["ok"]})");
}

TEST_F(HttpFrameTest, ThirtyThirdConnectionIsRefusedAndTheThirtyTwoGoOn) {
  {
    std::lock_guard lock(gGate.mutex);
    // Shut before the first request goes out; otherwise early calls would run straight through and
    // the count would not reach 32.
    gGate.open = false;
  }
  // Two source addresses, each within its share of 16.
  std::vector<std::unique_ptr<Client>> clients;
  // Odd numbers come from one address and even ones from the other, 16 each. From a single address
  // the 17th would be refused and the 32 places would not fill.
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<Client>(Port(), std::chrono::seconds(20),
                                               i % 2 ? "127.0.0.2" : "127.0.0.3"));
    // Only sends. Waiting for the reply here would block, because it comes after the gate opens.
    ASSERT_FALSE(clients.back()->send("GET", kBase + "Hold/"));
  }
  {
    std::unique_lock lock(gGate.mutex);
    // wait_for returns the predicate's last value, so running out of time fails the test instead
    // of passing unnoticed.
    ASSERT_TRUE(
        gGate.changed.wait_for(lock, std::chrono::seconds(10), [] { return gGate.inside == 32; }));
  }
  // 32 calls are running at the same time; one more connection is refused.
  Client extra(Port());
  // All 32 connections are in the middle of a call, so there is no idle one to give up for the
  // newcomer.
  const Reply refused = extra.get(kBase + "TestConnect/");
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.body,
            "Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_TRUE(extra.closedByServer(std::chrono::seconds(5)));
  {
    // The gate has to open before the replies are read, or the reads would wait for calls that
    // cannot finish.
    std::lock_guard lock(gGate.mutex);
    gGate.open = true;
  }
  gGate.changed.notify_all();
  for (auto& client : clients) {
    const Reply r = client->read();
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, R"({"result":[true]})");
  }
  // The 32 keep their connections and threads.
  for (auto& client : clients) EXPECT_EQ(client->get(kBase + "TestConnect/").status, 200);
  // A place belongs to the connection, not to the call: the finished calls have freed none.
  EXPECT_EQ(sServer->activeConnections(), 32u);

  // Once one hangs up, a new connection is served.
  clients.front()->close();
  // Without this wait the next client might get in by displacing an idle connection, which is a
  // different rule from the one tested here.
  ASSERT_TRUE(WaitFor([] { return sServer->activeConnections() == 31; }));
  Client late(Port());
  EXPECT_EQ(late.get(kBase + "TestConnect/").status, 200);
}

// Holds aCount calls of "Hold" from aSource, each on its own connection, until Release().
class HeldCalls {
 public:
  HeldCalls() {
    std::lock_guard lock(gGate.mutex);
    gGate.open = false;
  }
  // Opens the gate even when an ASSERT ends the test early; a gate left shut would block the
  // handlers for good. This body runs before fClients is destroyed, so the calls are let go before
  // their connections close.
  ~HeldCalls() { Release(); }

  void Hold(std::uint16_t aPort, int aCount, const char* aSource) {
    for (int i = 0; i < aCount; ++i) {
      fClients.push_back(std::make_unique<Client>(aPort, std::chrono::seconds(20), aSource));
      ASSERT_FALSE(fClients.back()->send("GET", kBase + "Hold/"));
    }
    // The total over all calls of Hold(), not just aCount: after 15 and another 15 it waits for
    // 30. So no other Hold requests may be running beside this object.
    const int inside = static_cast<int>(fClients.size());
    std::unique_lock lock(gGate.mutex);
    ASSERT_TRUE(gGate.changed.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return gGate.inside == inside; }));
  }
  void Release() {
    {
      // The flag changes under the lock, so a call cannot miss it between testing the predicate
      // and falling asleep. Releasing twice does no harm, which the destructor relies on.
      std::lock_guard lock(gGate.mutex);
      gGate.open = true;
    }
    gGate.changed.notify_all();
  }
  std::vector<std::unique_ptr<Client>>& clients() { return fClients; }

 private:
  std::vector<std::unique_ptr<Client>> fClients;
};

TEST_F(HttpFrameTest, ConnectionIdleLongestIsClosedForANewcomer) {
  Client idleLonger(Port(), std::chrono::seconds(20), "127.0.0.2");
  ASSERT_EQ(idleLonger.get(kBase + "TestConnect/").status, 200);
  // Gives the first connection a clear lead in idle time, so which one has waited longest is not
  // in doubt.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Client idleShorter(Port(), std::chrono::seconds(20), "127.0.0.3");
  ASSERT_EQ(idleShorter.get(kBase + "TestConnect/").status, 200);
  HeldCalls held;
  // Each address now holds one idle connection and 15 calls: 16 apiece, exactly its share, and 32
  // in all.
  held.Hold(Port(), 15, "127.0.0.2");
  held.Hold(Port(), 15, "127.0.0.3");
  ASSERT_EQ(sServer->activeConnections(), 32u);

  // All 32 places are taken, two of them by connections between requests.
  Client newcomer(Port());
  const Reply r = newcomer.get(kBase + "TestConnect/");
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_TRUE(idleLonger.closedByServer(std::chrono::seconds(5)));
  // Watches for 200 ms rather than looking once, so that a close coming slightly later would still
  // show.
  EXPECT_TRUE(idleShorter.openAfter(std::chrono::milliseconds(200)));
  EXPECT_EQ(idleShorter.get(kBase + "TestConnect/").status, 200);

  // The calls in progress were not touched.
  held.Release();
  for (auto& client : held.clients()) {
    const Reply answer = client->read();
    EXPECT_EQ(answer.status, 200) << answer.error;
  }
}

TEST_F(HttpFrameTest, OneAddressHoldsAtMostSixteenPlaces) {
  HeldCalls held;
  held.Hold(Port(), 16, "127.0.0.2");
  // Its 17th is refused while all 16 are busy; another address is served.
  Client seventeenth(Port(), std::chrono::seconds(20), "127.0.0.2");
  // Only 16 of the 32 places are taken, so this refusal comes from the address's own share and not
  // from the total.
  const Reply refused = seventeenth.get(kBase + "TestConnect/");
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.body,
            "Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_TRUE(seventeenth.closedByServer(std::chrono::seconds(5)));
  // Stays open and falls idle before any of the 16 does. That it survives to the end shows that
  // the place is sought only among the newcomer's own address.
  Client other(Port(), std::chrono::seconds(20), "127.0.0.3");
  EXPECT_EQ(other.get(kBase + "TestConnect/").status, 200);

  // Once its 16 wait between requests, a new one of its own takes the place of the one idle
  // longest; the other address's idle connection keeps its place.
  held.Release();
  for (auto& client : held.clients()) {
    ASSERT_EQ(client->read().status, 200);
    // The held calls all end at nearly the same moment. This second request, made one client after
    // another, gives them a known order of falling idle, with front() first.
    ASSERT_EQ(client->get(kBase + "TestConnect/").status, 200);
    // The server notes when a connection fell idle only after its answer is out, so a thread
    // held up there could note a later time than the next one: the first one's lead is made
    // plain.
    if (client == held.clients().front())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Client again(Port(), std::chrono::seconds(20), "127.0.0.2");
  EXPECT_EQ(again.get(kBase + "TestConnect/").status, 200);
  EXPECT_TRUE(held.clients().front()->closedByServer(std::chrono::seconds(5)));
  EXPECT_EQ(held.clients().back()->get(kBase + "TestConnect/").status, 200);
  EXPECT_EQ(other.get(kBase + "TestConnect/").status, 200);
}

TEST_F(HttpFrameTest, PortInUseIsReportedToTheCaller) {
  ServerOptions same;
  same.port = Port();
  HttpServer second([](const auto&) { return platform::http::Response{}; }, same);
  // The port is taken in start(), not in the constructor, so that is where the error appears.
  EXPECT_THROW(second.start(), platform::http::ServerError);
  Client client(Port());
  EXPECT_EQ(client.get(kBase + "TestConnect").status, 200);
}

TEST(HttpServerTest, SilentAndSlowConnectionsAreClosedAfterTheIdleTimeout) {
  ServerOptions options;
  options.port = 0;
  options.firstByteTimeout = std::chrono::milliseconds(300);
  options.idleTimeout = std::chrono::milliseconds(300);
  options.headerTimeout = std::chrono::milliseconds(300);
  HttpServer server([](const auto&) { return platform::http::Response{}; }, options);
  server.start();

  Client silent(server.port());
  Client slow(server.port());
  ASSERT_FALSE(slow.sendRaw("GET /datasnap/rest/TServerWaiterClass/TestConnect HTTP/1.1\r\n"));
  Client idleAfterRequest(server.port());
  EXPECT_EQ(idleAfterRequest.get("/x").status, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closedByServer(std::chrono::seconds(5)));
  EXPECT_TRUE(slow.closedByServer(std::chrono::seconds(5)));
  EXPECT_TRUE(idleAfterRequest.closedByServer(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(WaitFor([&] { return server.activeConnections() == 0; }));
}

// With the real time-outs: a head still arriving 10 s after its first byte is dropped; a body
// may take longer than that.
TEST(HttpServerTest, SlowHeadIsDroppedAtTenSecondsWhileASlowBodyIsServed) {
  ServerOptions options;
  options.port = 0;
  HttpServer server(
      [](const platform::http::Request& r) {
        platform::http::Response ok;
        ok.body = r.body;
        return ok;
      },
      options);
  server.start();
  using Clock = std::chrono::steady_clock;

  // Written by the thread and read only after join(). It stays 0 if the first send fails, and the
  // lower bound below then fails too.
  std::chrono::milliseconds headDroppedAfter{0};
  // Runs beside the slow body, so the two long waits overlap instead of adding up.
  std::thread head([&] {
    Client client(server.port(), std::chrono::seconds(20), "127.0.0.2");
    const auto start = Clock::now();
    if (client.sendRaw("GET /slow HTTP/1.1\r\n")) return;
    // Twenty lines at one a second go well past the ten-second limit, so a working server ends the
    // loop through the break.
    for (int i = 0; i < 20; ++i) {
      // One header line a second; the wait for the close is the pause.
      if (!client.openAfter(std::chrono::seconds(1))) break;
      client.sendRaw("X-Line-" + std::to_string(i) + ": x\r\n");
    }
    headDroppedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  });

  Client body(server.port(), std::chrono::seconds(20), "127.0.0.3");
  // The head is complete at once; only the 12 announced body bytes are slow.
  ASSERT_FALSE(body.sendRaw("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n"));
  // One byte a second for 12 s: longer than a head may take, yet with no single pause much over a
  // second.
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_FALSE(body.sendRaw("b"));
  }
  const Reply served = body.read();
  EXPECT_EQ(served.status, 200) << served.error;
  EXPECT_EQ(served.body, std::string(12, 'b'));
  head.join();
  EXPECT_GE(headDroppedAfter, std::chrono::milliseconds(9900));
  // Sending all 20 lines would take about 20 s, so staying under 14 s shows that the server cut
  // the connection.
  EXPECT_LT(headDroppedAfter, std::chrono::seconds(14));
}

TEST(HttpServerTest, HandlerFailureIsA500AndTheConnectionGoesOn) {
  std::vector<std::string> reports;
  // The report callback is called from the server's side while the test thread owns the list.
  std::mutex reportsMutex;
  ServerOptions options;
  options.port = 0;
  HttpServer server(
      [](const platform::http::Request& r) -> platform::http::Response {
        // The exception does not leave the server: the client gets a 500 and the text goes to the
        // report callback.
        if (r.target == "/fail") throw std::runtime_error("handler failed");
        platform::http::Response ok;
        ok.body = r.method + " " + r.target + " " + r.body;
        return ok;
      },
      options,
      [&](const std::string& text) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(text);
      });
  server.start();
  Client client(server.port());
  EXPECT_EQ(client.get("/fail").status, 500);
  const Reply echo = client.request("POST", "/a%2Fb?x=1", "body");
  EXPECT_EQ(echo.status, 200);
  // The target reaches the handler undecoded, with %2F and the query string intact.
  EXPECT_EQ(echo.body, "POST /a%2Fb?x=1 body");
  std::lock_guard lock(reportsMutex);
  // Exactly one: the failure is reported once and the successful request not at all.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("handler failed"), std::string::npos);
}

TEST(HttpServerTest, StopClosesOpenConnectionsAndJoins) {
  ServerOptions options;
  options.port = 0;
  auto server =
      std::make_unique<HttpServer>([](const auto&) { return platform::http::Response{}; }, options);
  server->start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Client>(server->port()));
    // One finished request each, after which the connections stay open and idle for stop() to deal
    // with.
    EXPECT_EQ(clients.back()->get("/").status, 200);
  }
  const auto start = std::chrono::steady_clock::now();
  server->stop();
  // The clients live until the test ends, so a stop() that waited for them to hang up would not
  // return; it has to end the connections itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(server->activeConnections(), 0u);
  for (auto& client : clients) EXPECT_TRUE(client->closedByServer(std::chrono::seconds(2)));
}

}  // namespace

namespace {

// A handler for the server tests: "/hold" waits until the gate opens, anything else answers at
// once with its body.
struct HoldingHandler {
  Gate* gate;
  platform::http::Response operator()(const platform::http::Request& r) const {
    if (r.target == "/hold") {
      std::unique_lock lock(gate->mutex);
      ++gate->inside;
      gate->changed.notify_all();
      gate->changed.wait(lock, [this] { return gate->open; });
      --gate->inside;
    }
    platform::http::Response ok;
    ok.body = r.body;
    return ok;
  }
};

void SetGate(Gate& aGate, bool aOpen) {
  {
    std::lock_guard lock(aGate.mutex);
    aGate.open = aOpen;
  }
  aGate.changed.notify_all();
}

bool WaitInside(Gate& aGate, int aCount) {
  std::unique_lock lock(aGate.mutex);
  return aGate.changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return aGate.inside == aCount; });
}

}  // namespace

// A connection that sends only what it is told and reads whatever comes (a refusal) until the
// server hangs up.
class StallingPeer {
 public:
  StallingPeer(std::uint16_t aPort, const char* aSource)
      : fSocket(aPort, aSource), fOpen(fSocket.connected()) {}
  void send(const std::string& aBytes) {
    if (fOpen) fOpen = fSocket.sendAll(aBytes);
  }
  // False once the server has closed the connection; waits up to aMs for that.
  bool openAfter(int aMs) {
    while (fOpen && fSocket.readable(std::chrono::milliseconds(aMs))) {
      char sink[4096];
      const auto got = fSocket.receiveNow(sink, sizeof sink);
      fOpen = !got.closed;
    }
    return fOpen;
  }

 private:
  testsupport::RawSocket fSocket;
  bool fOpen = false;
};

// 16 silent and 16 slow-head connections from each of two addresses, each reconnecting as soon
// as it is dropped, hold every place they can; a phone from a third address is still served
// within a second, every time.
TEST(HttpServerTest, TwoAddressesOfStalledConnectionsLeaveAThirdOneServed) {
  ServerOptions options;
  options.port = 0;
  options.firstByteTimeout = std::chrono::milliseconds(1000);
  options.headerTimeout = std::chrono::milliseconds(2000);
  HttpServer server([](const auto&) { return platform::http::Response{}; }, options);
  server.start();

  std::atomic<bool> done{false};
  std::atomic<int> dropped{0};
  std::vector<std::thread> stalling;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 32; ++i) {
      const bool slowHead = i % 2 == 1;
      stalling.emplace_back([&, source, slowHead] {
        while (!done.load()) {
          StallingPeer peer(server.port(), source);
          if (slowHead) peer.send("GET /slow HTTP/1.1\r\n");
          // A header line every 200 ms; a silent one just waits to be dropped.
          for (int line = 0; !done.load() && peer.openAfter(200);) {
            if (slowHead) peer.send("X-" + std::to_string(line++) + ": x\r\n");
          }
          ++dropped;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
  }
  ASSERT_TRUE(WaitFor([&] { return server.activeConnections() >= 32; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  using Clock = std::chrono::steady_clock;
  for (int sample = 0; sample < 12; ++sample) {
    SCOPED_TRACE("sample " + std::to_string(sample));
    const auto start = Clock::now();
    Client phone(server.port(), std::chrono::seconds(5), "127.0.0.4");
    const Reply r = phone.get("/datasnap/rest/TServerWaiterClass/TestConnect/");
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_LT(took, std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  done = true;
  for (auto& t : stalling) t.join();
  EXPECT_GT(dropped.load(), 0);
}

// Which connection a newcomer's place comes from when every place is taken.
TEST(HttpServerTest, NewcomerClosesAnIncompleteRequestOfTheAddressHoldingTheMost) {
  Gate gate;
  gate.open = false;
  ServerOptions options;
  options.port = 0;
  options.maxConnections = 6;
  options.maxConnectionsPerAddress = 6;
  HttpServer server(HoldingHandler{&gate}, options);
  server.start();

  // 127.0.0.2: three silent connections, the most; 127.0.0.3: one idle between requests and
  // one whose head is still arriving; 127.0.0.4: one call in progress.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(
        std::make_unique<Client>(server.port(), std::chrono::seconds(20), "127.0.0.2"));
    ASSERT_TRUE(WaitFor([&] { return server.activeConnections() == silent.size(); }));
  }
  Client idle(server.port(), std::chrono::seconds(20), "127.0.0.3");
  ASSERT_EQ(idle.get("/x").status, 200);
  Client partial(server.port(), std::chrono::seconds(20), "127.0.0.3");
  ASSERT_FALSE(partial.sendRaw("GET /partial HTTP/1.1\r\n"));
  Client busy(server.port(), std::chrono::seconds(20), "127.0.0.4");
  ASSERT_FALSE(busy.send("GET", "/hold"));
  ASSERT_TRUE(WaitInside(gate, 1));
  ASSERT_EQ(server.activeConnections(), 6u);

  // A newcomer from the address that holds the most closes nobody.
  Client greedy(server.port(), std::chrono::seconds(20), "127.0.0.2");
  const Reply refused = greedy.get("/x");
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.body, platform::http::kBusyText);

  // Others take the places of 127.0.0.2's silent connections, the oldest first, while it holds
  // the most; the idle one and the partial head of 127.0.0.3 stay.
  Client first(server.port(), std::chrono::seconds(20), "127.0.0.5");
  EXPECT_EQ(first.get("/x").status, 200) << "first newcomer";
  EXPECT_TRUE(silent[0]->closedByServer(std::chrono::seconds(5)));
  EXPECT_TRUE(silent[1]->openAfter(std::chrono::milliseconds(100)));
  EXPECT_TRUE(idle.openAfter(std::chrono::milliseconds(100)));
  EXPECT_TRUE(partial.openAfter(std::chrono::milliseconds(100)));

  // With nothing incomplete left, the connection idle longest goes.
  ASSERT_FALSE(partial.sendRaw("\r\n"));
  EXPECT_EQ(partial.read().status, 200);
  silent[1]->close();
  silent[2]->close();
  ASSERT_TRUE(WaitFor([&] { return server.activeConnections() == 4; }));
  Client a(server.port(), std::chrono::seconds(20), "127.0.0.6");
  Client b(server.port(), std::chrono::seconds(20), "127.0.0.6");
  EXPECT_EQ(a.get("/x").status, 200);
  EXPECT_EQ(b.get("/x").status, 200);
  ASSERT_TRUE(WaitFor([&] { return server.activeConnections() == 6; }));
  Client last(server.port(), std::chrono::seconds(20), "127.0.0.7");
  EXPECT_EQ(last.get("/x").status, 200);
  EXPECT_TRUE(idle.closedByServer(std::chrono::seconds(5)));

  SetGate(gate, true);
  EXPECT_EQ(busy.read().status, 200);
}

// Kept-alive connections served side by side: every connection gets a thread when all of them
// call at once, no answer goes to the wrong connection, and an idle one is still closed at its
// time-out while the others are served.
TEST(HttpServerTest, KeptAliveConnectionsEachGetAThreadAndTheirOwnAnswers) {
  Gate gate;
  ServerOptions options;
  options.port = 0;
  options.idleTimeout = std::chrono::milliseconds(3000);
  HttpServer server(HoldingHandler{&gate}, options);
  server.start();
  constexpr int kClients = 16;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    ASSERT_EQ(clients.back()->request("POST", "/x", "first " + std::to_string(i)).body,
              "first " + std::to_string(i));
  }

  // All of them inside the handler at once: each has a thread.
  SetGate(gate, false);
  for (auto& client : clients) ASSERT_FALSE(client->send("POST", "/hold", "held"));
  EXPECT_TRUE(WaitInside(gate, kClients));
  SetGate(gate, true);
  for (auto& client : clients) EXPECT_EQ(client->read().body, "held");

  // Many rounds side by side: each answer is its own request's.
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kClients; ++i) {
    callers.emplace_back([&, i] {
      for (int round = 0; round < 200; ++round) {
        const std::string body = std::to_string(i) + "/" + std::to_string(round);
        const Reply reply = clients[i]->request("POST", "/x", body);
        if (reply.status != 200 || reply.body != body) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_EQ(server.activeConnections(), static_cast<std::size_t>(kClients));

  // One goes quiet and is closed at its time-out while another keeps calling.
  Client& quiet = *clients[0];
  Client& busy = *clients[1];
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    EXPECT_EQ(busy.get("/x").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(quiet.closedByServer(std::chrono::seconds(5)));
  EXPECT_EQ(busy.get("/x").status, 200);
  clients.clear();
  EXPECT_TRUE(WaitFor([&] { return server.activeConnections() == 0; }));
}

// Requests the server answers itself and then closes the connection.
TEST(HttpServerTest, EdgeStatusesAndTheConnectionCloses) {
  ServerOptions options;
  options.port = 0;
  options.bodyTimeout = std::chrono::milliseconds(500);
  Gate gate;
  HttpServer server(HoldingHandler{&gate}, options);
  server.start();

  std::string manyLines = "GET /x HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 100000; ++i) manyLines += "X-Line-" + std::to_string(i) + ": x\r\n";
  manyLines += "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;  // the answers in order; the connection is closed after them
  };
  const Case cases[] = {
      {"100,000 header lines", manyLines, {431}},
      {"request line beyond the limit",
       "GET /" + std::string(1024 * 1024, 'a') + " HTTP/1.1\r\n",
       {414}},
      {"body shorter than its Content-Length",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabcd",
       {408}},
      {"body longer than its Content-Length",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcdcGET /x HTTP/1.1\r\nHost: "
       "x\r\n\r\n",
       {200, 400}},
      {"malformed request line", "G\x01T /x HTTP/1.1\r\n\r\n", {400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(client.sendRaw(c.bytes));
    for (int status : c.statuses) {
      const Reply r = client.read();
      EXPECT_EQ(r.status, status) << r.error;
    }
    EXPECT_TRUE(client.closedByServer(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // A pipelined request after a body whose length was right is served.
  Client client(server.port());
  ASSERT_FALSE(client.sendRaw(
      "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcdGET /x HTTP/1.1\r\nHost: "
      "x\r\n\r\n"));
  const Reply posted = client.read();
  EXPECT_EQ(posted.body, "abcd");
  EXPECT_EQ(client.read().status, 200);
}

// The request as the handler sees it, over one kept-alive connection whose strings are reused:
// the verb, the target, every header in the order sent (repeated names kept, blanks around the
// value dropped), the body however it arrived. A header value beyond 64 KB (inside the head's
// limit) arrives whole, and a body sent after "Expect: 100-continue" is asked for first.
TEST(HttpServerTest, TheHandlerSeesTheRequestAsSent) {
  ServerOptions options;
  options.port = 0;
  HttpServer server(
      [](const platform::http::Request& r) {
        platform::http::Response echo;
        echo.body = r.method + " " + r.target + " from " + r.peer + "\n";
        for (const auto& h : r.headers) echo.body += h.name + "=" + h.value + "|";
        echo.body += "\n" + r.body;
        return echo;
      },
      options);
  server.start();

  const std::string longValue(70000, 'v');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;  // interim answers first
    std::string echo;
  };
  const Case cases[] = {
      {"headers in order, blanks dropped, a name twice",
       "GET /a%2Fb?x=1 HTTP/1.1\r\nHost: h\r\nPragma:  dssession=1.2.3 \t\r\nX-Two: a\r\n"
       "x-two: b\r\n\r\n",
       {200},
       "GET /a%2Fb?x=1 from 127.0.0.1\nHost=h|Pragma=dssession=1.2.3|X-Two=a|x-two=b|\n"},
      {"fewer headers than the request before",
       "DELETE /d HTTP/1.1\r\nHost: h\r\n\r\n",
       {200},
       "DELETE /d from 127.0.0.1\nHost=h|\n"},
      {"a header value beyond 64 KB",
       "GET /long HTTP/1.1\r\nHost: h\r\nX-Long: " + longValue + "\r\n\r\n",
       {200},
       "GET /long from 127.0.0.1\nHost=h|X-Long=" + longValue + "|\n"},
      {"a chunked body",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
       "2\r\nde\r\n0\r\n\r\n",
       {200},
       "POST /c from 127.0.0.1\nHost=h|Transfer-Encoding=chunked|\nabcde"},
      {"a body after 100-continue",
       "PUT /e HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\nbody",
       {100, 200},
       "PUT /e from 127.0.0.1\nHost=h|Expect=100-Continue|Content-Length=4|\nbody"},
      {"an unknown verb",
       "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n",
       {200},
       "BREW /pot from 127.0.0.1\nHost=h|\n"},
  };
  Client client(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(client.sendRaw(c.bytes));
    Reply r;
    for (int status : c.statuses) {
      r = client.read();
      ASSERT_EQ(r.status, status) << r.error;
    }
    EXPECT_EQ(r.body, c.echo);
  }
}

// The bodies in progress share one budget: a body that does not fit is refused at once, whether
// its length is declared or it arrives in chunks; once the others are done it fits again.
TEST(HttpServerTest, BodiesBeyondTheSharedBudgetGet503AtOnce) {
  Gate gate;
  gate.open = false;
  ServerOptions options;
  options.port = 0;
  options.bodyBudget = 1024 * 1024;
  HttpServer server(HoldingHandler{&gate}, options);
  server.start();

  const std::string large(600 * 1024, 'd');
  Client holding(server.port(), std::chrono::seconds(20), "127.0.0.2");
  ASSERT_FALSE(holding.send("POST", "/hold", large));
  ASSERT_TRUE(WaitInside(gate, 1));

  constexpr const char* kBudgetText =
      "The server is receiving too much data at once.  Please try again later";
  {
    Client declared(server.port(), std::chrono::seconds(20), "127.0.0.3");
    const auto start = std::chrono::steady_clock::now();
    // The head alone: the answer does not wait for the body.
    ASSERT_FALSE(declared.sendRaw("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                  std::to_string(large.size()) + "\r\n\r\n"));
    const Reply r = declared.read();
    EXPECT_EQ(r.status, 503) << r.error;
    EXPECT_EQ(r.body, kBudgetText);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(declared.closedByServer(std::chrono::seconds(5)));
  }
  // Left open: its connection is still being drained while the next one comes.
  Client chunked(server.port(), std::chrono::seconds(20), "127.0.0.3");
  {
    std::string chunks = "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece(64 * 1024, 'c');
    for (int i = 0; i < 10; ++i) chunks += "10000\r\n" + piece + "\r\n";
    chunks += "0\r\n\r\n";
    ASSERT_FALSE(chunked.sendRaw(chunks));
    const Reply r = chunked.read();
    EXPECT_EQ(r.status, 503) << r.error;
    EXPECT_EQ(r.body, kBudgetText);
  }
  // What still fits beside the held body is served meanwhile: the refused request gave its share
  // back before its 503 was written, though its connection is still open and being drained.
  {
    Client fresh(server.port(), std::chrono::seconds(20), "127.0.0.4");
    const Reply small = fresh.request("POST", "/x", std::string(300 * 1024, 's'));
    EXPECT_EQ(small.status, 200) << small.error;
  }

  SetGate(gate, true);
  EXPECT_EQ(holding.read().body, large);
  // The held body's share came back before its answer was written: the large body fits again.
  Client fresh(server.port(), std::chrono::seconds(20), "127.0.0.4");
  const Reply again = fresh.request("POST", "/x", large);
  EXPECT_EQ(again.status, 200) << again.error;
  EXPECT_EQ(again.body, large);
}
