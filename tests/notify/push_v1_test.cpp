// The service account way against a fake of the push service that checks what it is sent (the
// assertion's signature and claims, the bearer token, the message bodies): one connection for a
// push, the token's lifetime and renewal, the APNs import, tokens the service calls gone, refused
// key files and token requests, hung endpoints, and the sender thread that keeps the poller on
// time. After every test the log holds no private key and no access token.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeV1Service.h"
#include "NotifyDbFixture.h"
#include "ScopedPushTimeouts.h"
#include "notify/Classes.Push.h"
#include "notify/PushSender.h"
#include "notify/utils.h"
#include "support/FreePort.h"

using namespace std::chrono_literals;
using notifytest::FakeV1Service;
using notifytest::NotifyDbTest;
using notifytest::ScopedPushTimeouts;
using notifytest::waitUntil;
namespace fs = std::filesystem;

namespace {

using Message = FakeV1Service::Message;

// Reduces the requests to their paths in the order given, so a test can compare the whole sequence
// in one expectation.
std::vector<std::string> Targets(
    const std::vector<notifytest::FakePushService::Request>& aRequests) {
  std::vector<std::string> targets;
  for (const auto& r : aRequests) targets.push_back(r.target);
  return targets;
}

// Counts lines, not occurrences: the comparison adds 0 or 1 per line, so a line that holds the
// text twice still counts once.
std::size_t CountContaining(const std::vector<std::string>& aLines, const std::string& aPart) {
  std::size_t n = 0;
  for (const auto& l : aLines) n += l.find(aPart) != std::string::npos;
  return n;
}

class PushV1Test : public NotifyDbTest {
 public:
  static void SetUpTestSuite() {
    // This static function hides the one of the base class, so the base has to be called by name,
    // first here and last in TearDownTestSuite.
    NotifyDbTest::SetUpTestSuite();
    v1 = new FakeV1Service();
    // The process id keeps test processes that run at the same time from writing over or deleting
    // each other's key files.
    keyDir = fs::path(::testing::TempDir()) / ("push-v1-keys-" + std::to_string(::getpid()));
    fs::create_directories(keyDir);
  }
  static void TearDownTestSuite() {
    fs::remove_all(keyDir);
    delete v1;
    v1 = nullptr;
    NotifyDbTest::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    NotifyDbTest::SetUp();
    SetFlag("0");
    v1->reset();
    TPush::ForgetServiceAccount();
    v1->writeKeyFile(KeyFile(), 0600);
    settings = {};
    settings.pushServiceAccountFile = KeyFile().string();
    settings.pushSendEndpoint = v1->url(FakeV1Service::kSendPath);
    settings.pushImportEndpoint = v1->url(FakeV1Service::kImportPath);
    Apply();
  }
  void TearDown() override {
    ASSERT_TRUE(TPushSender::Instance().WaitIdle(30s));
    v1->http().hang(false);
    push->hang(false);
    EXPECT_EQ(v1->violations(), std::vector<std::string>{});
    // No log line holds a line of the private key or any access token handed out.
    const std::string text = log->text();
    std::istringstream pem(v1->privateKeyPem());
    for (std::string line; std::getline(pem, line);) {
      if (line.rfind("-----", 0) != 0) {
        ASSERT_EQ(text.find(line), std::string::npos) << "the log holds the private key";
      }
    }
    for (const std::string& token : v1->issuedTokens()) {
      ASSERT_EQ(text.find(token), std::string::npos) << "the log holds an access token";
    }
    UsePushService(*push);
    NotifyDbTest::TearDown();
  }

  // Gives the path only; the file exists after writeKeyFile, which is how a test can name one that
  // is missing.
  static fs::path KeyFile(const std::string& aName = "service-account.json") {
    return keyDir / aName;
  }
  void Apply() { platform::DeploymentSettings::setCurrent(settings); }

  std::vector<std::string> DeviceIds() {
    return db().rows("SELECT deviceId FROM t_waiter_devices ORDER BY deviceId");
  }

  static inline FakeV1Service* v1 = nullptr;
  static inline fs::path keyDir;
  // A change here has no effect until Apply() copies the settings to the process-wide ones. The
  // test framework builds a new fixture object for each test, so changes do not carry over.
  platform::DeploymentSettings settings;
};

TEST_F(PushV1Test, TwoAndroidAndTwoIosGiveOneImportAndFourMessagesOverOneConnection) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "ios-1", "IOS", 5);
  AddDevice("d3", "lower-case", "android", 5);  // not exactly "ANDROID": never pushed to
  AddDevice("d4", "and-2", "ANDROID", 7);
  AddDevice("d5", "ios-2", "IOS", 7);

  EXPECT_TRUE(TPush::SendPush("Стол 1 (счет 12)", "готово блюдо: Суп", -1));

  const std::string title = "Стол 1 (счет 12)", body = "готово блюдо: Суп";
  EXPECT_EQ(v1->messages(), (std::vector<Message>{{"and-1", title, body},
                                                  {"and-2", title, body},
                                                  {"fcm-ios-1", title, body},
                                                  {"fcm-ios-2", title, body}}));
  auto requests = v1->http().requests();
  EXPECT_EQ(Targets(requests),
            (std::vector<std::string>{FakeV1Service::kTokenPath, FakeV1Service::kSendPath,
                                      FakeV1Service::kSendPath, FakeV1Service::kImportPath,
                                      FakeV1Service::kSendPath, FakeV1Service::kSendPath}));
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(
      requests[3].body,
      R"({"application":"com.Kestrova.Waiter","sandbox":false,"apns_tokens":["ios-1","ios-2"]})");
  EXPECT_EQ(
      requests[1].body,
      R"j({"message":{"token":"and-1","notification":{"title":"Стол 1 (счет 12)","body":"готово блюдо: Суп"}}})j");
  std::set<int> connections;
  for (const auto& r : requests) connections.insert(r.connection);
  EXPECT_EQ(connections.size(), 1u) << "each request opened a connection of its own";

  // One employee's devices; the token of the first push is still good, the connection still open.
  v1->http().clear();
  EXPECT_TRUE(TPush::SendPush("t", "b", 7));
  requests = v1->http().requests();
  EXPECT_EQ(Targets(requests),
            (std::vector<std::string>{FakeV1Service::kSendPath, FakeV1Service::kImportPath,
                                      FakeV1Service::kSendPath}));
  for (const auto& r : requests) connections.insert(r.connection);
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_EQ(v1->tokenRequests(), 1);
  EXPECT_TRUE(log->lines().empty());

  // Employee 0 (an order without a waiter) is an employee like any other, not "every device".
  AddDevice("d0", "and-0", "ANDROID", 0);
  const std::size_t before = v1->messages().size();
  EXPECT_TRUE(TPush::SendPush("t", "b", 0));
  const std::vector<Message> all = v1->messages();
  EXPECT_EQ(std::vector<Message>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<Message>{{"and-0", "t", "b"}}));
}

TEST_F(PushV1Test, TheTokenServesItsLifetimeAndIsRenewedBeforeItEnds) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  v1->tokenLifetime(2s);  // renewed half a second before its end
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  EXPECT_EQ(v1->tokenRequests(), 1);
  // With a lifetime of 2 s the renewal is due after about 1.5 s. Waiting 1.6 s passes that point
  // while the old token is still valid, so the second token request shows a renewal ahead of the
  // end, not one after expiry.
  std::this_thread::sleep_for(1600ms);
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  EXPECT_EQ(v1->tokenRequests(), 2);
  EXPECT_EQ(v1->messages().size(), 3u);
}

TEST_F(PushV1Test, A401RenewsTheTokenOnceAndRetries) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "and-2", "ANDROID", 5);
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  v1->revokeTokens();  // the service no longer takes the token we hold
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  EXPECT_EQ(v1->tokenRequests(), 2);
  // Two pushes to two devices make four messages, so the message that met the 401 was repeated
  // with the new token. The empty log shows that a refusal cured by the renewal is not reported.
  EXPECT_EQ(v1->messages().size(), 4u);
  EXPECT_TRUE(log->lines().empty());

  // A service that refuses every token: one renewal, then each message fails; no loop.
  v1->refuseAllTokens(true);
  EXPECT_FALSE(TPush::SendPush("t", "b", -1));
  // The count goes from 2 to 3: one renewal for the whole push, not one per device. Both messages
  // then fail on their own log line, and a 401 says nothing about the device, so both rows stay.
  EXPECT_EQ(v1->tokenRequests(), 3);
  const auto lines = log->lines();
  EXPECT_EQ(CountContaining(lines, "status 401"), 2u);
  EXPECT_EQ(CountContaining(lines, "устройству d1: "), 1u);
  EXPECT_EQ(CountContaining(lines, "устройству d2: "), 1u);
  EXPECT_EQ(DeviceIds(), (std::vector<std::string>{"d1", "d2"}));
}

TEST_F(PushV1Test, ATokenTheServiceCallsGoneLosesItsRowAndNoOtherDoes) {
  const std::string unregistered =
      R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND",)"
      R"("details":[{"@type":"type.googleapis.com/google.firebase.fcm.v1.FcmError","errorCode":"UNREGISTERED"}]}})";
  // INVALID_ARGUMENT alone does not show that the token is bad. Here the field violation on
  // message.token does, in the next answer the message text does, and the tooLarge answer has the
  // same status without either, so its device must stay.
  const std::string badTokenField =
      R"({"error":{"code":400,"message":"Request contains an invalid argument.","status":"INVALID_ARGUMENT",)"
      R"("details":[{"@type":"type.googleapis.com/google.firebase.fcm.v1.FcmError","errorCode":"INVALID_ARGUMENT"},)"
      R"({"@type":"type.googleapis.com/google.rpc.BadRequest","fieldViolations":[{"field":"message.token","description":"Invalid registration token"}]}]}})";
  const std::string badTokenText =
      R"({"error":{"code":400,"message":"The registration token is not a valid FCM registration token","status":"INVALID_ARGUMENT",)"
      R"("details":[{"@type":"type.googleapis.com/google.firebase.fcm.v1.FcmError","errorCode":"INVALID_ARGUMENT"}]}})";
  const std::string tooLarge =
      R"({"error":{"code":400,"message":"Request contains an invalid argument.","status":"INVALID_ARGUMENT"}})";
  const std::string internal =
      R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})";
  const std::string mismatch =
      R"({"error":{"code":403,"message":"SenderId mismatch","status":"PERMISSION_DENIED",)"
      R"("details":[{"@type":"type.googleapis.com/google.firebase.fcm.v1.FcmError","errorCode":"SENDER_ID_MISMATCH"}]}})";
  struct Case {
    std::string device, token;  // the one that is refused
    int status;
    std::string answer;
    bool removed;
  };
  // Each case refuses one token of three. The rows marked true are those whose answer blames the
  // token itself; a bad request, a server error or a sender mismatch must leave the table as it
  // was.
  for (const Case& c : std::vector<Case>{{"d1", "and-1", 404, unregistered, true},
                                         {"d1", "and-1", 400, badTokenField, true},
                                         {"d1", "and-1", 400, badTokenText, true},
                                         {"d3", "fcm-ios-1", 404, unregistered, true},
                                         {"d1", "and-1", 400, tooLarge, false},
                                         {"d1", "and-1", 500, internal, false},
                                         {"d1", "and-1", 403, mismatch, false}}) {
    SCOPED_TRACE(c.token + " " + c.answer);
    db().exec("DELETE FROM t_waiter_devices");
    AddDevice("d1", "and-1", "ANDROID", 5);
    AddDevice("d2", "and-2", "ANDROID", 5);
    AddDevice("d3", "ios-1", "IOS", 5);
    v1->reset();
    log->clear();
    // The refusal goes by the token in the message. For d3 that is fcm-ios-1 while its row holds
    // ios-1, so the sender has to trace an imported token back to its device to delete the right
    // row.
    v1->answerFor(c.token, {c.status, c.answer});

    // One refused device makes the whole push false, although the other two get their message.
    EXPECT_FALSE(TPush::SendPush("t", "b", -1));

    EXPECT_EQ(v1->messages().size(), 2u) << "the other devices must get their message";
    std::vector<std::string> expected = {"d1", "d2", "d3"};
    if (c.removed) expected.erase(std::find(expected.begin(), expected.end(), c.device));
    EXPECT_EQ(DeviceIds(), expected);
    const auto lines = log->lines();
    EXPECT_EQ(CountContaining(lines, "Ошибка отправки PUSH устройству " + c.device + ": " +
                                         "the push service answered with status " +
                                         std::to_string(c.status)),
              1u);
    EXPECT_EQ(CountContaining(lines, "Устройство " + c.device + " удалено"), c.removed ? 1u : 0u);
    // One line for the failure and, where the row was deleted, one for the removal; the devices
    // that were reached add nothing.
    EXPECT_EQ(lines.size(), c.removed ? 2u : 1u);
  }
}

TEST_F(PushV1Test, AKeyFileOthersMayReadIsRefusedWithItsPath) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  struct Case {
    unsigned mode;
    bool refused;
  };
  // The modes are octal. 0644, 0640 and 0604 let the group, others or both read the file and are
  // refused; 0400 and 0600 give access to the owner alone and are accepted.
  for (const Case& c :
       std::vector<Case>{{0644, true}, {0640, true}, {0604, true}, {0400, false}, {0600, false}}) {
    SCOPED_TRACE(std::to_string(c.mode));
    TPush::ForgetServiceAccount();
    v1->reset();
    log->clear();
    // The mode is printed in decimal, so 0644 gives key-420.json. A name per mode also means that
    // no case has to write over the read-only file of another.
    const fs::path file = KeyFile("key-" + std::to_string(c.mode) + ".json");
    v1->writeKeyFile(file, c.mode);
    settings.pushServiceAccountFile = file.string();
    Apply();

    EXPECT_EQ(TPush::SendPush("t", "b", -1), !c.refused);

    if (c.refused) {
      // The file is refused before any traffic, so not even a token request may have gone out.
      EXPECT_TRUE(v1->http().requests().empty());
      const auto lines = log->lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("Ошибка отправки PUSH ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("0600"), std::string::npos) << lines[0];
    } else {
      EXPECT_EQ(v1->messages().size(), 1u);
    }
  }
  // A file that is not there is named as well.
  TPush::ForgetServiceAccount();
  log->clear();
  settings.pushServiceAccountFile = KeyFile("missing.json").string();
  Apply();
  EXPECT_FALSE(TPush::SendPush("t", "b", -1));
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_NE(log->lines()[0].find(settings.pushServiceAccountFile), std::string::npos);
}

TEST_F(PushV1Test, ARefusedTokenRequestIsLoggedAndNothingIsSent) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  v1->writeKeyFile(KeyFile(), 0600, /*aForeignKey=*/true);  // its signature will not verify
  EXPECT_FALSE(TPush::SendPush("t", "b", -1));
  // Without a token the push ends here: neither a message nor an import is tried.
  EXPECT_EQ(Targets(v1->http().requests()), std::vector<std::string>{FakeV1Service::kTokenPath});
  EXPECT_EQ(log->lines(), std::vector<std::string>{"Ошибка отправки PUSH the token endpoint "
                                                   "answered with status 400 (invalid_grant: "
                                                   "Invalid JWT Signature.)"});
}

TEST_F(PushV1Test, PushTokenEndpointReplacesTheKeyFilesTokenUri) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  // The key file's token URI, where nobody listens, stays the assertion's audience.
  const std::string nobody =
      "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/token";
  // The last argument becomes the token URI inside the key file. The first push therefore fails at
  // the token request, and the fake's own token counter stays at 0.
  v1->writeKeyFile(KeyFile(), 0600, false, nobody);
  EXPECT_FALSE(TPush::SendPush("t", "b", -1));
  EXPECT_EQ(v1->tokenRequests(), 0);
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0].rfind("Ошибка отправки PUSH the token request failed: ", 0), 0u)
      << log->lines()[0];

  settings.pushTokenEndpoint = v1->tokenUri();
  // Apply() is enough. The account is not forgotten in between, so the new endpoint has to take
  // effect for a key file that has been used already.
  Apply();
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  EXPECT_EQ(v1->tokenRequests(), 1);
  EXPECT_EQ(v1->messages().size(), 1u);
}

TEST_F(PushV1Test, AHungImportStillLetsTheAndroidMessagesOut) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "ios-1", "IOS", 5);
  AddDevice("d3", "and-2", "ANDROID", 5);
  v1->http().hang(FakeV1Service::kImportPath, true);
  const ScopedPushTimeouts timeouts(300ms, 600ms);

  EXPECT_FALSE(TPush::SendPush("t", "b", -1));

  EXPECT_EQ(v1->messages(), (std::vector<Message>{{"and-1", "t", "b"}, {"and-2", "t", "b"}}));
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Ошибка отправки PUSH на устройства iOS (1): ", 0), 0u) << lines[0];
  EXPECT_EQ(DeviceIds(), (std::vector<std::string>{"d1", "d2", "d3"}));
}

TEST_F(PushV1Test, ASendEndpointWithoutAnswerEndsThePushAfterOneTimeout) {
  for (int i = 1; i <= 5; ++i)
    AddDevice("d" + std::to_string(i), "and-" + std::to_string(i), "ANDROID", 5);
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));  // the token first
  v1->http().hang(FakeV1Service::kSendPath, true);
  const ScopedPushTimeouts timeouts(300ms, 600ms);
  v1->http().clear();

  EXPECT_FALSE(TPush::SendPush("t", "b", -1));

  EXPECT_EQ(v1->http().requests().size(), 1u) << "every device waited for its own time-out";
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Ошибка отправки PUSH устройству d1: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("4 more devices"), std::string::npos) << lines[1];
}

TEST_F(PushV1Test, BothWaysSetTheServiceAccountWinsAndTheWindowIsToldOnce) {
  struct Case {
    bool file, key;
    bool notice;
  };
  for (const Case& c :
       std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
    // The cases change a copy, so the fixture's own settings still name the key file and lack the
    // server key when the real push is made after the loop.
    platform::DeploymentSettings s = settings;
    if (!c.file) s.pushServiceAccountFile.clear();
    if (c.key) s.pushServerKey = notifytest::TestServerKey();
    platform::DeploymentSettings::setCurrent(s);
    const std::string notice = TPush::ModeNotice();
    // A notice is due only when both ways are configured. It has to name the setting that wins and
    // must not show the server key.
    EXPECT_EQ(!notice.empty(), c.notice);
    if (c.notice) {
      EXPECT_NE(notice.find("PushServiceAccountFile"), std::string::npos);
      EXPECT_EQ(notice.find(notifytest::TestServerKey()), std::string::npos);
    }
  }
  settings.pushServerKey = notifytest::TestServerKey();
  Apply();
  AddDevice("d1", "and-1", "ANDROID", 5);
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  EXPECT_EQ(v1->messages().size(), 1u);
  EXPECT_TRUE(push->requests().empty()) << "the server-key way was used";
}

// The poller goes on while a push hangs, for both ways: a dish made ready meanwhile is queued
// (and in GetMessage) while the sender still waits for the push service.
TEST_F(PushV1Test, AHungPushServiceNeverHoldsUpThePoller) {
  for (const bool serviceAccount : {false, true}) {
    SCOPED_TRACE(serviceAccount ? "service account" : "server key");
    db().exec(
        "DELETE FROM t_order; DELETE FROM d_order; DELETE FROM c_base; DELETE FROM "
        "s_automated_point; DELETE FROM d_changes; DELETE FROM s_objects; DELETE FROM s_items");
    SeedPoint();
    SetFlag("0");
    AddDevice("d" + std::to_string(serviceAccount), "and-1", "ANDROID", 5);
    mtShowOrder().Close();
    mtShowOrder().Open();
    if (serviceAccount) {
      Apply();
      v1->http().hang(true);
    } else {
      UsePushService(*push);
      push->hang(true);
    }
    auto requests = [&] {
      return serviceAccount ? v1->http().requests().size() : push->requests().size();
    };
    v1->http().clear();
    push->clear();
    const ScopedPushTimeouts timeouts(2s, 2s);
    FirstPollDone.store(false);
    AddOrder(1);
    AddLine(101, 1, 1, 2);

    platform::Mutex conPushMutex;
    platform::db::Connection conPush;
    conPush.configure(db().params());
    TNotificationThread poller(conPush,
                               [&] { return std::unique_lock<platform::Mutex>(conPushMutex); });
    poller.SetPause(100ms);
    poller.fsendMessageThread = [](const std::string&, int) {};
    poller.fFunctSendMessageNotification = [](const TMessageNotification& aLine) {
      return GetTOrderToMemTable(aLine);
    };
    poller.Start();
    ASSERT_TRUE(waitUntil([] { return FirstPollDone.load(); }));

    AddLine(102, 1, 2, 3);  // its push hangs
    ASSERT_TRUE(waitUntil([&] { return requests() >= 1; }));
    const auto hungAt = poller.CycleCount();
    AddLine(103, 1, 1, 3);  // made ready while the push hangs
    ASSERT_TRUE(waitUntil([] { return mtShowOrder().Locate(103); }, 3s));
    EXPECT_FALSE(TPushSender::Instance().WaitIdle(0ms)) << "the push was over before the line came";
    EXPECT_LE(poller.CycleCount(), hungAt + 3) << "the line took more than a cycle or two";
    const TJSONObject answer = TJSONObject::parse(TheNotifyMethods().GetMessage(5, 0).text);
    EXPECT_EQ(answer.at("Message").size(), 3u) << answer.dump();
    poller.Stop();

    v1->http().hang(false);
    push->hang(false);
    ASSERT_TRUE(TPushSender::Instance().WaitIdle(30s));
  }
}

TEST_F(PushV1Test, AFullSenderQueueDropsItsOldestPush) {
  UsePushService(*push);
  push->hang(true);
  const ScopedPushTimeouts timeouts(300ms, 300ms);
  TPushSender& sender = TPushSender::Instance();
  sender.Queue("first", "b", -1);
  ASSERT_TRUE(waitUntil([] { return push->requests().size() == 1; }));
  std::future<bool> oldest = sender.QueueAndWait("oldest", "b", -1);
  for (std::size_t i = 0; i < TPushSender::kCapacity; ++i)
    sender.Queue("p" + std::to_string(i), "b", -1);

  ASSERT_EQ(oldest.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(oldest.get());
  push->hang(false);
  ASSERT_TRUE(sender.WaitIdle(30s));
  EXPECT_EQ(push->requests().size(), 1 + TPushSender::kCapacity);
  const auto lines = log->lines();
  EXPECT_EQ(CountContaining(lines, "Очередь PUSH переполнена"), 1u);
  EXPECT_EQ(CountContaining(lines, "Очередь PUSH переполнена, уведомление не отправлено: oldest"),
            1u);
}

}  // namespace
