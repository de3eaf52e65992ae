// Connection, identity and point methods against the real POS database, called directly and
// through the REST frame (which shows their session marks).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/MethodCatalogue.h"
#include "api/PinGuard.h"
#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "data/HostParams.h"
#include "data/LogFile.classes.h"
#include "platform/DeploymentSettings.h"
#include "platform/HttpServer.h"
#include "support/DbTestEnv.h"
#include "support/HttpClient.h"
#include "support/LogReading.h"

namespace {

using platform::http::Request;
using platform::http::Response;

// Makes each read of the host parameters fail. The exception's text reappears at the end of the
// log lines that FailedCopyLogsItsTextAndStillClosesTheSession expects.
class ThrowingHostParams : public IHostParams {
 public:
  THostParams current() const override { throw std::runtime_error("параметры недоступны"); }
};

// The host parameters, catalogue and web frame are built once for the suite and shared through
// statics; the employees, the PIN guard and the log file are renewed before each test. Tests call
// TheServerWaiter() directly or go through Get, which enters sWeb without a socket; the gate test
// puts a real HttpServer in front of the same sWeb.
class IdentityTest : public testsupport::PosDbTest {
 protected:
  static void SetUpTestSuite() {
    PosDbTest::SetUpTestSuite();
    // The process id keeps two runs on one machine from writing to, or deleting, each other's log
    // folder.
    sLogRoot = std::filesystem::temp_directory_path() /
               ("trivo-identity-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(sLogRoot / "Kestrova_logs");
    ::setenv("XDG_DOWNLOAD_DIR", sLogRoot.string().c_str(), 1);
    SetLogRootLookup({});  // the log looks its folder up once: it has moved

    THostParams host;
    host.Fhost = "192.168.1.20";
    host.FDBName = "kestrova";
    host.FPort = " 03306x";  // handed on exactly as the host passed it
    // Kept in a static because the source is set by pointer: the object must outlive its use, and
    // the failing-copy test puts this same one back.
    sHost = new TFixedHostParams(host);
    SetHostParamsSource(sHost);
    platform::DeploymentSettings settings;
    // The same literal is expected from GetUserPassword and searched for in the log further down,
    // so the three must change together.
    settings.waiterAccountPassword = "Xy7#kP2!mQ9@zL";
    platform::DeploymentSettings::setCurrent(settings);

    TMethodList methods;
    AppendApiMethods(methods);
    sCatalogue = new TMethodCatalogue(std::move(methods));
    sWeb = new TDMWeb(*sCatalogue);
  }
  static void TearDownTestSuite() {
    // Taken down in reverse: the frame goes before the catalogue it was built on, and the
    // parameter source is unset before its object is deleted.
    delete sWeb;
    delete sCatalogue;
    SetHostParamsSource(nullptr);
    delete sHost;
    std::error_code ignored;
    std::filesystem::remove_all(sLogRoot, ignored);
    PosDbTest::TearDownTestSuite();
  }
  void SetUp() override {
    PosDbTest::SetUp();
    // The guard is one instance for the whole process, so wrong PINs or settings from an earlier
    // test must not reach this one.
    TPinGuard::instance().Reset({});
    std::error_code ignored;
    // Starting without a log file lets a test expect an empty log, or find only its own lines.
    std::filesystem::remove(LogPath(), ignored);
    // Анна and Вера share a PIN on purpose: the password alone cannot tell which of them is meant,
    // so GetUser has to use the id as well.
    db().exec(
        "INSERT INTO s_employee (id, name, password) VALUES (1, 'Анна', '1234'), "
        "(2, 'Борис', 'abcd'), (3, 'Вера', '1234')");
  }

  void TearDown() override {
    // No test's clock or gate outlives it.
    TPinGuard::instance().Reset({});
    PosDbTest::TearDown();
  }

  // sLogRoot/Kestrova_logs/trivoDesk.log on Linux.
  static std::filesystem::path LogPath() { return testsupport::logFilePath(); }
  static std::string LogText() { return testsupport::readLogText(); }

  static Response Get(const std::string& aPath, const std::string& aSession = {}) {
    Request request;
    request.method = "GET";
    // A path that begins with "/" is taken as the whole target; anything else is a method call, so
    // "GetPort/" becomes "/datasnap/rest/TServerWaiterClass/GetPort/".
    request.target =
        aPath.rfind("/", 0) == 0 ? aPath : "/datasnap/rest/TServerWaiterClass/" + aPath;
    if (!aSession.empty()) request.headers.push_back({"Pragma", "dssession=" + aSession});
    return sWeb->HandleRequest(request);
  }
  static std::string SessionOf(const Response& aResponse) {
    const std::string pragma = aResponse.header("Pragma");
    const std::size_t begin = pragma.find('=') + 1;
    return pragma.substr(begin, pragma.find(',') - begin);
  }
  // Whether the call of aPath left its new session closed.
  static bool ClosesSession(const std::string& aPath) {
    const Response r = Get(aPath);
    EXPECT_EQ(r.status, 200) << aPath << ": " << r.body;
    // Reusing the session tells the two outcomes apart: 403 means it was closed, and any other
    // status counts as still open.
    return Get("TestConnect/", SessionOf(r)).status == 403;
  }
  // Points the shared connection ring at a loopback port where no database is expected. Pair it
  // with DatabaseBack before any ASSERT, which would leave the test early and keep the ring
  // misdirected for the tests that follow.
  static void DatabaseDown() {
    platform::db::ConnectionParams down;
    down.host = "127.0.0.1";
    down.port = 1;
    down.user = "nobody";
    TConnectionRing::instance().configure(down);
  }
  static void DatabaseBack() { TConnectionRing::instance().configure(db().params()); }

  static std::filesystem::path sLogRoot;
  static TFixedHostParams* sHost;
  static TMethodCatalogue* sCatalogue;
  static TDMWeb* sWeb;
};
std::filesystem::path IdentityTest::sLogRoot;
TFixedHostParams* IdentityTest::sHost = nullptr;
TMethodCatalogue* IdentityTest::sCatalogue = nullptr;
TDMWeb* IdentityTest::sWeb = nullptr;

TEST_F(IdentityTest, GetUserMatchesPasswordAndIdBoundAsText) {
  struct Case {
    const char* pswrd;
    const char* empid;
    const char* json;
  };
  const Case cases[] = {
      {"1234", "1", R"({"id":"1","name":"Анна","password":"1234"})"},
      {"1234", "3", R"({"id":"3","name":"Вера","password":"1234"})"},
      {"abcd", "2", R"({"id":"2","name":"Борис","password":"abcd"})"},
      {"wrong", "1", "{}"},
      {"1234", "2", "{}"},  // a right password, but another employee's
      {"1234", "9", "{}"},
      {"' or '1'='1", "1", "{}"},
      {"1234' -- ", "1", "{}"},
      {"", "", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pswrd) + " / " + c.empid);
    // A direct call has no web frame around it, so the scope supplies the context that receives
    // the close mark; a new one per case keeps an earlier mark from passing for this one.
    TRequestContext::Scope scope;
    const TJSONObject user = TheServerWaiter().GetUser(c.pswrd, c.empid);
    // Comparing the dumped text also checks the kinds of the values: an id of 1 instead of "1"
    // would fail.
    EXPECT_EQ(user.dump(), TJSONObject::parse(c.json).dump());
    EXPECT_TRUE(scope.context().closeSession());
  }
  // The members in their order, as strings, on the wire.
  const Response r = Get("GetUser/1234/1/");
  EXPECT_EQ(r.body,
            R"({"result":[{"id":"1","name":"\u0410\u043D\u043D\u0430","password":"1234"}]})");
  EXPECT_TRUE(ClosesSession("GetUser/1234/1/"));
  // A PIN that matches no one is an ordinary answer, not an error, so none of these calls leaves a
  // log line.
  EXPECT_EQ(LogText(), "");
}

TEST_F(IdentityTest, GetUserReportsADatabaseErrorInsideItsObject) {
  DatabaseDown();
  TJSONObject user;
  bool marked = false;
  {
    TRequestContext::Scope scope;
    user = TheServerWaiter().GetUser("1234", "1");
    // Copied out because the context ends with this block, before the call through the frame.
    marked = scope.context().closeSession();
  }
  const Response r = Get("GetUser/1234/1/");
  DatabaseBack();

  EXPECT_TRUE(marked);
  ASSERT_EQ(user.size(), 1u) << user.dump();
  ASSERT_TRUE(user.contains("Error"));
  const std::string message = user["Error"].get<std::string>();
  EXPECT_FALSE(message.empty());
  // The message follows the log's fixed text with no space between, and is the same one the caller
  // got in "Error".
  EXPECT_NE(LogText().find("Ошибка при получении информации о пользователе" + message),
            std::string::npos)
      << LogText();
  EXPECT_EQ(r.status, 200);  // never a failure towards the phone
  EXPECT_EQ(r.body.rfind(R"({"result":[{"Error":")", 0), 0u) << r.body;
  // The connection was given back: the next call works.
  EXPECT_EQ(TheServerWaiter().GetUser("1234", "1").size(), 3u);
}

// The wrong PINs of one address: five answered at once within a minute, then each held, the hold
// doubling up to its cap, until a minute passes without one. A right PIN, another address and a
// call from no socket are never held; the log says once a minute per address how many it saw.
TEST_F(IdentityTest, WrongPinsOfOneAddressAreHeldLongerAndLonger) {
  using std::chrono::milliseconds;
  std::chrono::steady_clock::time_point now{};
  std::vector<milliseconds> slept;
  // The clock and the sleep are replaced, so the test spends no real time. Both lambdas hold
  // references, which is why now and slept are declared before the guard.
  TPinGuard guard({milliseconds(1000), milliseconds(30000), std::chrono::minutes(1),
                   [&now] { return now; }, [&slept](milliseconds d) { slept.push_back(d); }});
  struct Step {
    int second;
    const char* address;
    bool wrong;
    int heldMs;
  };
  // The right PIN at second 5 does not end the run: the next wrong one is held 2000 ms, not 1000
  // again. Doubling 16000 would give 32000, so the cap of 30000 applies from second 10.
  const Step steps[] = {
      {0, "127.0.0.2", true, 0},
      {1, "127.0.0.2", true, 0},
      {2, "127.0.0.2", true, 0},
      {3, "127.0.0.2", true, 0},
      {4, "127.0.0.2", true, 0},
      {5, "127.0.0.2", true, 1000},
      {5, "127.0.0.3", true, 0},
      {5, "127.0.0.2", false, 0},
      {5, "", true, 0},
      {6, "127.0.0.2", true, 2000},
      {7, "127.0.0.2", true, 4000},
      {8, "127.0.0.2", true, 8000},
      {9, "127.0.0.2", true, 16000},
      {10, "127.0.0.2", true, 30000},
      {11, "127.0.0.2", true, 30000},
      // A minute without a wrong PIN: the address starts afresh, and the counts are reported.
      {71, "127.0.0.2", true, 0},
      {72, "127.0.0.2", true, 0},
  };
  std::vector<milliseconds> expectedSleeps;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.second) + " " + step.address);
    now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(step.second);
    EXPECT_EQ(guard.Answer(step.address, step.wrong), milliseconds(step.heldMs));
    if (step.heldMs > 0) expectedSleeps.push_back(milliseconds(step.heldMs));
  }
  // Answer must really sleep for the time it returns, once per hold and in order, and must not
  // call the sleep for a hold of zero.
  EXPECT_EQ(slept, expectedSleeps);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(guard.Answer("", true), milliseconds(0));
  const std::string log = LogText();
  // Twelve is the five free wrong PINs plus the seven held ones, from seconds 0 to 11; the right
  // PIN is not counted, and those at 71 and 72 belong to the next count. The [^\r]+ stands for the
  // time, which is not checked.
  for (const char* report :
       {"127.0.0.2 за минуту с [^\r]+: 12\r\n", "127.0.0.3 за минуту с [^\r]+: 1\r\n"}) {
    const std::regex line(std::string("Неверных PIN с адреса ") + report);
    // The empty braces become a default sregex_iterator, the end of the sequence, so this counts
    // the matches and catches a report written twice.
    const auto found = std::distance(std::sregex_iterator(log.begin(), log.end(), line), {});
    EXPECT_EQ(found, 1) << report << "\n" << log;
  }
}

// Over real sockets from three addresses: the sixth wrong PIN from one address is held, its
// answer unchanged; meanwhile a right PIN from another address, a wrong one from a third and the
// held address's own right PIN are all answered.
TEST_F(IdentityTest, AHeldWrongPinHoldsUpNoOneElse) {
  // The mutex guards held and open. The one condition serves both ways: the held call announces
  // that it has arrived, and the test announces that the gate is open.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::milliseconds> held;
    bool open = false;
  } gate;
  // Set on the shared instance because that is the one requests through sWeb meet. The sleep waits
  // for the gate instead of for time, so the call stays held for as long as the test needs,
  // however slow the machine.
  TPinGuard::instance().Reset({std::chrono::milliseconds(1000),
                               std::chrono::milliseconds(30000),
                               std::chrono::minutes(1),
                               {},
                               [&gate](std::chrono::milliseconds d) {
                                 std::unique_lock lock(gate.mutex);
                                 gate.held.push_back(d);
                                 gate.changed.notify_all();
                                 // Waiting releases the mutex, so the test can read held
                                 // meanwhile; the predicate also lets a call through at once if
                                 // the gate was opened first.
                                 gate.changed.wait(lock, [&gate] { return gate.open; });
                               }});
  platform::http::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  platform::http::HttpServer server([](const Request& r) { return sWeb->HandleRequest(r); },
                                    options);
  server.start();
  // Each call opens its own connection from the given loopback address, which is how one machine
  // plays several phones.
  const auto getUser = [&server](const char* aSource, const std::string& aArgs) {
    httptest::Client client(server.port(), std::chrono::seconds(30), aSource);
    return client.get("/datasnap/rest/TServerWaiterClass/GetUser/" + aArgs).body;
  };
  const std::string none = R"({"result":[{}]})";
  const std::string anna = getUser("127.0.0.1", "1234/1/");
  ASSERT_NE(anna.find(R"("id":"1")"), std::string::npos) << anna;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(getUser("127.0.0.2", "0000/1/"), none);
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_TRUE(gate.held.empty());
  }
  // Needs a thread of its own, since this call does not return until the gate opens.
  auto held = std::async(std::launch::async, [&] { return getUser("127.0.0.2", "0000/1/"); });
  // However the test ends, the held answer is let go before anything it uses goes away.
  const auto openGate = [&gate] {
    {
      std::lock_guard lock(gate.mutex);
      gate.open = true;
    }
    gate.changed.notify_all();
  };
  // Declared after the future so that it is destroyed first: a future from std::async waits for
  // its thread in its destructor, and with the gate shut an early ASSERT would hang there. The
  // pointer only has to be non-null for the deleter to run; opening twice does no harm.
  const std::unique_ptr<void, std::function<void(void*)>> opener(&gate, [&](void*) { openGate(); });
  {
    std::unique_lock lock(gate.mutex);
    // Goes on only once the sixth wrong PIN is really inside the sleep; otherwise the calls below
    // might be answered before anything was held.
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(30),
                                      [&gate] { return !gate.held.empty(); }));
    EXPECT_EQ(gate.held, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
  }
  EXPECT_EQ(getUser("127.0.0.3", "1234/1/"), anna);
  EXPECT_EQ(getUser("127.0.0.4", "0000/1/"), none);
  EXPECT_EQ(getUser("127.0.0.2", "1234/1/"), anna);
  // A zero wait only asks for the state: the held call is still unanswered after the three others
  // have finished.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  openGate();
  EXPECT_EQ(held.get(), none);
}

TEST_F(IdentityTest, GetPointIdIsTheIdapPointOrZero) {
  db().exec("INSERT INTO s_automated_point (id, name) VALUES (7, 'Зал')");
  EXPECT_EQ(TheServerWaiter().GetPointID(), 0);  // no IDAP key
  db().exec("INSERT INTO c_base (key_name, key_value) VALUES ('IDAP', '8')");
  EXPECT_EQ(TheServerWaiter().GetPointID(), 0);  // names no point
  // The key in lower case must be found as well, and 7 is the id of the point inserted above.
  db().exec("UPDATE c_base SET key_name = 'idap', key_value = '7'");
  EXPECT_EQ(TheServerWaiter().GetPointID(), 7);

  // The first two segments without regard to case; the session stays open.
  const Response r = Get("/DataSnap/REST/TServerWaiterClass/GetPointID/");
  EXPECT_EQ(r.body, R"({"result":[7]})");
  EXPECT_EQ(Get("TestConnect/", SessionOf(r)).status, 200);

  // A database error leaves the method: the frame's error reply.
  DatabaseDown();
  // Unlike GetUser, which answers 200 with an "Error" member, GetPointID lets the error reach the
  // frame. The reply is kept and checked only after the database is back.
  const Response failed = Get("GetPointID/");
  DatabaseBack();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.rfind(R"({"error":")", 0), 0u) << failed.body;
}

TEST_F(IdentityTest, CopiedValuesAndTheirSessionMarks) {
  struct Case {
    const char* path;
    const char* body;
    bool closes;
  };
  // The calls that hand out connection data close their session; the version and the liveness
  // check leave it open.
  const Case cases[] = {
      {"GetDBHost/", R"({"result":["192.168.1.20"]})", true},
      {"GetDBName/", R"({"result":["kestrova"]})", true},
      {"GetPort/", R"({"result":[" 03306x"]})", true},
      {"GetUserName/", R"({"result":["waiterUser"]})", true},
      {"GetUserPassword/", R"({"result":["Xy7#kP2!mQ9@zL"]})", true},
      {"GetConnectorVersion/", R"({"result":["1.0.0.0"]})", false},
      {"TestConnect/", R"({"result":[true]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(c.path).body, c.body);
    // ClosesSession makes the call a second time, in a new session, so the body check above does
    // not affect it.
    EXPECT_EQ(ClosesSession(c.path), c.closes);
  }
}

TEST_F(IdentityTest, FailedCopyLogsItsTextAndStillClosesTheSession) {
  ThrowingHostParams broken;
  // The source now points at a local object, so it must be put back before the test returns. The
  // loop uses EXPECT, not ASSERT, so that a failed check still reaches that line.
  SetHostParamsSource(&broken);
  struct Case {
    std::string (TServerWaiterClass::*method)();
    const char* log;
  };
  const Case cases[] = {
      {&TServerWaiterClass::GetDBHost, "Ошибка при передачи хоста БД параметры недоступны"},
      {&TServerWaiterClass::GetDBName, "Ошибка при передачи имени БД параметры недоступны"},
      {&TServerWaiterClass::GetPort,
       "Ошибка при получении информации о порте подключения параметры недоступны"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    TRequestContext::Scope scope;
    // The exception stays inside the method: the caller gets an empty string, and the session is
    // marked for closing just as after a successful copy.
    EXPECT_EQ((TheServerWaiter().*c.method)(), "");
    EXPECT_TRUE(scope.context().closeSession());
    EXPECT_NE(LogText().find(std::string(c.log) + "\r\n"), std::string::npos) << LogText();
  }
  SetHostParamsSource(sHost);
  // The account password is never written to the log.
  EXPECT_EQ(LogText().find("Xy7#kP2!mQ9@zL"), std::string::npos);
}

}  // namespace
