// The status pages of the host program on its REST port: /status.json's keys and values against one
// running host shared by the suite's tests (a phone on the socket channel counted, the poller's
// cycles, a push, the queue, the database stopped and back), no secret in either page, the paths
// the pages take and leave, and the setting that turns them off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NotifyTestSupport.h"
#include "StatusTestSupport.h"
#include "host/StatusPage.h"
#include "notify/NotifyStatus.h"
#include "platform/DeploymentSettings.h"
#include "platform/Network.h"
#include "support/RestartableDb.h"
#include "trivodesk/version.h"

namespace {

using namespace std::chrono_literals;
using statustest::Json;
using statustest::statusJson;

std::vector<std::string> KeysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The host program against a server of the test's own, with known secrets in its settings.
class TStatusHost {
 public:
  static constexpr const char* kWaiterPassword = "Wp-7f3kQ9zXr2";
  static constexpr const char* kPushKey = "PushKey-5d1c9a7e4b";
  static constexpr const char* kDeviceToken = "devtoken-8c2e41ab9f07";
  static constexpr const char* kPin = "739164285";
  static constexpr const char* kWaiterName = "Анна Смирнова";

  // A point, a shift, a dish, the waiter with their PIN and their phone.
  static constexpr const char* kSeed =
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1'),"
      " ('waiter_local_notification', '0');"
      "INSERT INTO s_automated_point (id) VALUES (1);"
      "INSERT INTO d_changes (id, idautomated_point) VALUES (10, 1);"
      "INSERT INTO s_items (id, name) VALUES (1, 'Суп');";

  // The database `aName` on the server, seeded with kSeed when aSeed, and the host serving on it
  // with aMore added to its environment.
  TStatusHost(const std::string& aName, bool aSeed, const std::vector<std::string>& aMore = {}) {
    dir = ::testing::TempDir() + "status-page-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir + "/Downloads");
    testsupport::WithServer(server.params(), [&] {
      pos =
          std::make_unique<testsupport::PosDatabase>(aName, testsupport::PosDatabase::Schema::Pos);
    });
    if (aSeed) {
      pos->exec(std::string(kSeed) + "INSERT INTO s_employee (id, name, password) VALUES (5, '" +
                kWaiterName + "', '" + kPin +
                "');"
                "INSERT INTO t_waiter_devices (deviceId, devicetoken, platform, empid) VALUES"
                " ('phone-1', '" +
                kDeviceToken + "', 'ANDROID', 5)");
    }
    const auto& p = pos->params();
    host = statustest::startHost(
        {TRIVODESK_HOST_PROGRAM, "--db-host", p.host, "--db-name", p.database, "--db-port",
         std::to_string(p.port), "--db-user", p.user, "--wp-id", "3", "--emp-id", "17"},
        [&](std::uint16_t aHttp, std::uint16_t aSocket) {
          std::vector<std::string> env = Environment(p.password, aHttp, aSocket);
          env.insert(env.end(), aMore.begin(), aMore.end());
          return env;
        },
        dir + "/out.txt", httpPort, socketPort);
  }
  ~TStatusHost() {
    host.reset();
    pos.reset();
    std::filesystem::remove_all(dir);
  }
  TStatusHost(const TStatusHost&) = delete;
  TStatusHost& operator=(const TStatusHost&) = delete;

  bool Serving() const {
    return host->started() && host->Output().find("Serving") != std::string::npos;
  }
  Json Status() const { return statusJson(httpPort); }

  // Waits until `aDone` holds for the status; false (with the last status in aLast) otherwise.
  template <typename TDone>
  bool WaitForStatus(TDone aDone, Json& aLast, std::chrono::milliseconds aWithin = 30s) const {
    return notifytest::waitUntil(
        [&] {
          aLast = Status();
          return !aLast.is_discarded() && aDone(aLast);
        },
        aWithin);
  }

  // Order 1 with a dish ready for the waiter, queued and pushed; the same order on every call.
  bool ReadyDishPushed(Json& aLast) {
    pos->exec(
        "INSERT IGNORE INTO d_order (id, idout, creationdt, changeid, employeeid, objectid,"
        " totalsum, idautomated_point, closed, printed) VALUES (1, '12', NOW(), 10, 5, NULL, 7, 1,"
        " 0, 0);"
        "INSERT IGNORE INTO t_order (id, orderid, itemid, coocked) VALUES (101, 1, 1, 2)");
    return WaitForStatus(
        [](const Json& aStatus) {
          return aStatus["queue"]["length"] == 1 && aStatus["push"]["lastOutcome"] == "sent";
        },
        aLast);
  }

  std::string dir;
  // Held for the host's whole life, so that no other process takes them meanwhile.
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t httpPort = httpReserved.port();
  const std::uint16_t socketPort = socketReserved.port();
  notifytest::FakePushService push;
  testsupport::RestartableServer server;
  std::unique_ptr<testsupport::PosDatabase> pos;
  std::unique_ptr<hosttest::TProcess> host;

 private:
  std::vector<std::string> Environment(const std::string& aDbPassword, std::uint16_t aHttp,
                                       std::uint16_t aSocket) const {
    return {"TRIVODESK_DB_PASSWORD=" + aDbPassword,
            "TRIVODESK_HTTP_PORT=" + std::to_string(aHttp),
            "TRIVODESK_SOCKET_PORT=" + std::to_string(aSocket),
            std::string("TRIVODESK_WAITER_ACCOUNT_PASSWORD=") + kWaiterPassword,
            std::string("TRIVODESK_PUSH_SERVER_KEY=") + kPushKey,
            "TRIVODESK_PUSH_SEND_ENDPOINT=" + push.url("/send"),
            "TRIVODESK_PUSH_IMPORT_ENDPOINT=" + push.url("/import"),
            "QT_QPA_PLATFORM=offscreen",
            "HOME=" + dir,
            "XDG_CONFIG_HOME=" + dir};
  }
};

// One running host for the suite; each test asks it one thing and leaves it as it found it.
class RunningHostTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { running = new TStatusHost("t_status_page", true); }
  static void TearDownTestSuite() {
    delete running;
    running = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(running->Serving()) << running->host->Output();
    // The first cycle ran before the connections were configured; a later one runs the statement.
    ASSERT_TRUE(running->WaitForStatus(
        [](const Json& aStatus) { return aStatus["poller"]["outcome"] == "ok"; }, status))
        << status.dump() << running->host->Output();
  }
  TStatusHost& host() { return *running; }

  Json status;  // the status the fixture's wait last read

 private:
  static inline TStatusHost* running = nullptr;
};

TEST_F(RunningHostTest, KeysComeInTheirOrder) {
  EXPECT_EQ(KeysOf(status),
            (std::vector<std::string>{"version", "now", "runningSince", "pairing", "network",
                                      "phones", "queue", "poller", "database", "push"}));
  const std::vector<std::pair<std::string, std::vector<std::string>>> nested = {
      {"pairing", {"payload", "image"}},
      {"network", {"address", "restPort", "socketPort"}},
      {"phones", {"socketConnected", "restSessionsLastMinute"}},
      {"queue", {"length"}},
      {"poller", {"lastCycleAt", "outcome", "rows", "error"}},
      {"database", {"reachable", "lastContactAt", "lastErrorAt", "lastError"}},
      {"push", {"way", "lastAt", "lastOutcome", "lastDetail"}},
  };
  for (const auto& [key, keys] : nested) EXPECT_EQ(KeysOf(status[key]), keys) << key;
}

TEST_F(RunningHostTest, SaysWhatTheHostIsAndWhereItListens) {
  const std::string address = platform::firstLocalIPv4();
  EXPECT_EQ(status["version"], trivodesk::kVersionText);
  EXPECT_LE(status["runningSince"].get<std::string>(), status["now"].get<std::string>());
  EXPECT_EQ(status["network"]["restPort"], host().httpPort);
  EXPECT_EQ(status["network"]["socketPort"], host().socketPort);
  EXPECT_EQ(status["network"]["address"], address.empty() ? Json(nullptr) : Json(address));
  EXPECT_EQ(status["pairing"]["payload"], address + "WpId=3EmpId=17");
  const std::string picture = host().dir + "/pairing.png";
  ASSERT_TRUE(statustest::writeDataUrl(status["pairing"]["image"], picture));
  EXPECT_EQ(statustest::readCodes(picture), address + "WpId=3EmpId=17");
  EXPECT_EQ(status["database"]["reachable"], true);
  EXPECT_EQ(status["poller"]["error"], nullptr);
  EXPECT_EQ(status["push"]["way"], "serverKey");
}

TEST_F(RunningHostTest, CountsAPhoneOnTheSocketChannelWhileItStays) {
  EXPECT_EQ(status["phones"]["socketConnected"], 0);
  {
    notifytest::LineClient phone(host().socketPort);
    phone.send("hello\n");
    ASSERT_TRUE(phone.readLine());
    EXPECT_TRUE(
        notifytest::waitUntil([&] { return host().Status()["phones"]["socketConnected"] == 1; }));
  }
  EXPECT_TRUE(
      notifytest::waitUntil([&] { return host().Status()["phones"]["socketConnected"] == 0; }));
}

TEST_F(RunningHostTest, CountsThePhonesRestSessions) {
  // A phone's login through the REST service opens a session (and carries the PIN).
  const httptest::Reply login =
      httptest::get(host().httpPort, std::string("/datasnap/rest/TServerWaiterClass/GetUser/") +
                                         TStatusHost::kPin + "/5/");
  ASSERT_EQ(login.status, 200) << login.body << login.error;
  EXPECT_GE(host().Status()["phones"]["restSessionsLastMinute"].get<int>(), 1);
}

TEST_F(RunningHostTest, ThePollersTimeMovesFromCycleToCycle) {
  const std::string cycle = status["poller"]["lastCycleAt"];
  EXPECT_TRUE(notifytest::waitUntil(
      [&] { return host().Status()["poller"]["lastCycleAt"] != cycle; }, 15s));
}

TEST_F(RunningHostTest, AReadyDishIsQueuedAndPushed) {
  // The poller's first cycle is long over.
  ASSERT_TRUE(host().ReadyDishPushed(status)) << status.dump();
  EXPECT_EQ(status["poller"]["rows"], 1);
  const auto requests = host().push.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().body.find(TStatusHost::kDeviceToken), std::string::npos);
}

TEST_F(RunningHostTest, NeitherPageCarriesASecretThoughTheHostUsedThem) {
  // The PIN in a login, the device's token and the push key in a push.
  ASSERT_EQ(
      httptest::get(host().httpPort, std::string("/datasnap/rest/TServerWaiterClass/GetUser/") +
                                         TStatusHost::kPin + "/5/")
          .status,
      200);
  ASSERT_TRUE(host().ReadyDishPushed(status)) << status.dump();
  const std::vector<std::string> secrets = {TStatusHost::kWaiterPassword,
                                            TStatusHost::kPushKey,
                                            host().pos->params().password,
                                            TStatusHost::kDeviceToken,
                                            TStatusHost::kPin,
                                            TStatusHost::kWaiterName,
                                            "Смирнова",
                                            "Bearer "};
  for (const std::string path : {"/status", "/status.json"}) {
    const httptest::Reply reply = httptest::get(host().httpPort, path);
    ASSERT_EQ(reply.status, 200) << path;
    std::string response = reply.body;
    for (const auto& [name, value] : reply.headers) response += "\n" + name + ": " + value;
    for (const std::string& secret : secrets) {
      EXPECT_EQ(response.find(secret), std::string::npos) << path << " shows " << secret;
    }
  }
}

TEST_F(RunningHostTest, TellsWhenTheDatabaseStopsAndWhenItIsBack) {
  host().server.stop();
  const bool stopped = host().WaitForStatus(
      [](const Json& aStatus) {
        return aStatus["database"]["reachable"] == false && aStatus["poller"]["outcome"] == "error";
      },
      status);
  const Json whileStopped = status;
  host().server.resume();  // before any assertion: the suite's other tests need the database
  ASSERT_TRUE(stopped) << whileStopped.dump();
  EXPECT_TRUE(whileStopped["database"]["lastError"].is_string());
  EXPECT_FALSE(whileStopped["database"]["lastError"].get<std::string>().empty());
  EXPECT_TRUE(whileStopped["database"]["lastErrorAt"].is_string());
  EXPECT_FALSE(whileStopped["poller"]["error"].get<std::string>().empty());
  EXPECT_EQ(whileStopped["poller"]["rows"], nullptr);

  ASSERT_TRUE(host().WaitForStatus(
      [](const Json& aStatus) {
        return aStatus["database"]["reachable"] == true && aStatus["poller"]["outcome"] == "ok";
      },
      status))
      << status.dump();
  EXPECT_GT(status["database"]["lastContactAt"].get<std::string>(),
            status["database"]["lastErrorAt"].get<std::string>());
  EXPECT_EQ(status["database"]["lastError"].get<std::string>().find(host().pos->params().password),
            std::string::npos);
}

TEST(StatusPageOffTest, SettingZeroLeavesBothPathsTo404) {
  // The host program starts only with a database it can log in to.
  TStatusHost off("t_status_off", false, {"TRIVODESK_STATUS_PAGE=0"});
  ASSERT_TRUE(off.Serving()) << off.host->Output();
  for (const char* path : {"/status", "/status.json"}) {
    EXPECT_EQ(httptest::get(off.httpPort, path).status, 404) << path << off.host->Output();
  }
  EXPECT_EQ(httptest::get(off.httpPort, "/datasnap/rest/TServerWaiterClass/TestConnect/").status,
            200);
}

// Which requests the pages take; the rest goes on to the REST frame (404 outside /datasnap).
TEST(StatusPageRoutes, TakesOnlyItsTwoPathsWithGet) {
  struct Case {
    const char* method;
    const char* target;
    bool enabled;
    const char* contentType;  // nullptr: not taken
  };
  const Case cases[] = {
      {"GET", "/status", true, "text/html; charset=utf-8"},
      {"GET", "/status.json", true, "application/json; charset=utf-8"},
      {"GET", "/status.json?t=1735100000", true, "application/json; charset=utf-8"},
      {"GET", "/status", false, nullptr},
      {"GET", "/status.json", false, nullptr},
      {"HEAD", "/status.json", true, "application/json; charset=utf-8"},
      {"POST", "/status", true, nullptr},
      {"DELETE", "/status.json", true, nullptr},
      {"GET", "/Status", true, nullptr},
      {"GET", "/status/", true, nullptr},
      {"GET", "/status.json/x", true, nullptr},
      {"GET", "/statusx", true, nullptr},
      {"GET", "/", true, nullptr},
      {"GET", "/datasnap/rest/TServerWaiterClass/TestConnect", true, nullptr},
  };
  int calls = 0;
  for (const Case& c : cases) {
    const TStatusPage page(
        [&calls] {
          ++calls;
          return TStatusFacts{};
        },
        c.enabled);
    platform::http::Request request;
    request.method = c.method;
    request.target = c.target;
    const auto answer = page.Serve(request);
    ASSERT_EQ(answer.has_value(), c.contentType != nullptr) << c.method << " " << c.target;
    if (answer) {
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->header("Content-Type"), c.contentType);
      EXPECT_EQ(answer->header("Cache-Control"), "no-store");
    }
  }
  EXPECT_EQ(calls, 4);  // facts are gathered only for a page that is served
}

// The way the page names is the one the push sender takes: the service account wins.
TEST(StatusPagePush, ConfiguredWayIsTheSendersChoice) {
  struct Case {
    const char* key;
    const char* accountFile;
    TPushWay way;
  };
  const platform::DeploymentSettings before = platform::DeploymentSettings::current();
  for (const Case& c : {Case{"", "", TPushWay::None}, Case{"k", "", TPushWay::ServerKey},
                        Case{"", "/etc/trivodesk/sa.json", TPushWay::ServiceAccount},
                        Case{"k", "/etc/trivodesk/sa.json", TPushWay::ServiceAccount}}) {
    platform::DeploymentSettings settings = before;
    settings.pushServerKey = c.key;
    settings.pushServiceAccountFile = c.accountFile;
    platform::DeploymentSettings::setCurrent(settings);
    EXPECT_EQ(TPushStatus::ConfiguredWay(), c.way) << c.key << " " << c.accountFile;
  }
  platform::DeploymentSettings::setCurrent(before);
}

}  // namespace
