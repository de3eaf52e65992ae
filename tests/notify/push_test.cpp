// The push sender and the device registry against the real database and a fake push service:
// when nothing is sent, the request bodies and their key order, the token import, the failures
// and where they are reported, the time-out, and SetToken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NotifyDbFixture.h"
#include "ScopedPushTimeouts.h"
#include "notify/Classes.Push.h"
#include "notify/LocalNotification.h"
#include "notify/PushSender.h"
#include "notify/ShowOrderTable.h"
#include "notify/utils.h"
#include "support/FreePort.h"
#include "support/ScopedSettings.h"

using notifytest::NotifyDbTest;

namespace {

const std::string kImport = "/iid/v1:batchImport";
const std::string kSend = "/fcm/send";

// The expected body is built as exact text, so a comparison pins the key order and the spacing
// too. Title and body go in without JSON escaping, so pass text without quotes or backslashes. The
// tokens argument is a list already quoted and separated by commas; an empty string gives [].
std::string SendBody(const std::string& title, const std::string& body, const std::string& tokens) {
  return R"({"notification":{"priority":"high","sound":"default","title":")" + title +
         R"(","body":")" + body + R"("},"registration_ids":[)" + tokens + "]}";
}

std::string ImportBody(const std::string& tokens) {
  return R"({"application":"com.Kestrova.Waiter","sandbox":false,"apns_tokens":[)" + tokens + "]}";
}

// Builds one result per token, in the order given. The apns_token is "x" in each result, so the
// expected lists in the tests hold only if the sender takes registration_token without matching it
// to the APNs token it asked about.
std::string ImportAnswer(const std::vector<std::string>& tokens) {
  std::string a = R"({"results":[)";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) a += ",";
    a += R"({"apns_token":"x","status":"OK","registration_token":")" + tokens[i] + R"("})";
  }
  return a + "]}";
}

// Searching backwards from position 0 can match at the start of the line alone, which makes this a
// prefix test that does not scan the rest. No lines gives false.
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class PushTest : public NotifyDbTest {};

TEST_F(PushTest, NothingIsSentWithLocalNotificationsOrBeforeTheFirstCycle) {
  AddDevice("d1", "and-1", "ANDROID", 5);
  struct Case {
    std::string flag;  // "" for no key
    bool firstPollDone;
    bool sent;
  };
  // A missing key counts like "1": nothing goes out. With "0" the first cycle must be over as
  // well, so the last row is the one case that expects true and one request.
  for (const Case& c : std::vector<Case>{
           {"", true, false}, {"1", true, false}, {"0", false, false}, {"0", true, true}}) {
    SCOPED_TRACE("flag '" + c.flag + "', first cycle over: " + std::to_string(c.firstPollDone));
    push->clear();
    SetFlag(c.flag);
    FirstPollDone.store(c.firstPollDone);
    EXPECT_EQ(TPush::SendPush("t", "b", -1), c.sent);
    EXPECT_EQ(push->requests().size(), c.sent ? 1u : 0u);
  }
}

TEST_F(PushTest, AndroidTokensFirstThenTheImportedIosTokensInOrder) {
  SetFlag("0");
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "ios-1", "IOS", 5);
  // The platform is compared by its exact spelling, so this row and the WINDOWS one must be
  // missing from both the import body and the registration_ids below.
  AddDevice("d3", "lower-case", "android", 5);  // not exactly "ANDROID": never pushed to
  AddDevice("d4", "and-2", "ANDROID", 7);
  AddDevice("d5", "ios-2", "IOS", 7);
  AddDevice("d6", "other", "WINDOWS", 5);
  push->answer(kImport, {200, ImportAnswer({"fcm-ios-1", "fcm-ios-2"})});

  EXPECT_TRUE(TPush::SendPush("Стол 1 (счет 12)", "готово блюдо: Суп", -1));

  const auto requests = push->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kImport);
  EXPECT_EQ(requests[0].body, ImportBody(R"("ios-1","ios-2")"));
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, kSend);
  EXPECT_EQ(requests[1].body, SendBody("Стол 1 (счет 12)", "готово блюдо: Суп",
                                       R"("and-1","and-2","fcm-ios-1","fcm-ios-2")"));
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + notifytest::TestServerKey());
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
}

TEST_F(PushTest, OneEmployeeGetsOnlyTheirDevices) {
  SetFlag("0");
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "ios-1", "IOS", 5);
  AddDevice("d4", "and-2", "ANDROID", 7);
  AddDevice("d5", "ios-2", "IOS", 7);
  push->answer(kImport, {200, ImportAnswer({"fcm-ios-2"})});

  EXPECT_TRUE(TPush::SendPush("t", "b", 7));

  const auto requests = push->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, ImportBody(R"("ios-2")"));
  EXPECT_EQ(requests[1].body, SendBody("t", "b", R"("and-2","fcm-ios-2")"));

  // Employee 0 (an order without a waiter) is an employee like any other, not "every device".
  AddDevice("d0", "and-0", "ANDROID", 0);
  push->clear();
  EXPECT_TRUE(TPush::SendPush("t", "b", 0));
  const auto forZero = push->requests();
  ASSERT_EQ(forZero.size(), 1u);
  EXPECT_EQ(forZero[0].body, SendBody("t", "b", R"("and-0")"));
}

// With no iOS token the import is skipped, but the send still goes out with registration_ids []
// and counts as a success. Other tests here rely on that to reach the service without adding a
// device.
TEST_F(PushTest, NoDeviceStillSendsWithAnEmptyList) {
  SetFlag("0");
  EXPECT_TRUE(TPush::SendPush("t", "b", -1));
  const auto requests = push->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kSend);
  EXPECT_EQ(requests[0].body, SendBody("t", "b", ""));
}

TEST_F(PushTest, ABadImportAnswerFailsTheSendIntoTheQueuesLogLine) {
  // The queue hands the push to the sender thread, which logs its failure as the queue does.
  SetFlag("0");
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "ios-1", "IOS", 5);
  struct Case {
    std::string answer, inMessage;
  };
  // Each case takes a new number, starting at 101, so the Locate at the end of the loop cannot
  // succeed on an entry left by an earlier case.
  int line = 100;
  for (const Case& c : std::vector<Case>{
           {R"({"results":[{"apns_token":"ios-1","status":"OK"}]})", "registration_token"},
           {R"({"error":"InvalidApnsCredential"})", "results"},
           {"<html>bad gateway</html>", "parse"}}) {
    SCOPED_TRACE(c.answer);
    push->clear();
    log->clear();
    // The status is 200 in all three cases, so the failure has to come from reading the body: a
    // result without its token, an answer without results, and text that is not JSON.
    push->answer(kImport, {200, c.answer});
    TMessageNotification ready;
    ready.idTOrder = ++line;
    ready.EmpId = 5;
    ready.msgTable = "Стол 1 (счет 12)";
    ready.msgItems = "готово блюдо: Суп";

    // False does not mean the entry was refused, since Locate finds it below. The push itself runs
    // on the sender thread, so its requests and log line may be read only after WaitIdle.
    EXPECT_FALSE(GetTOrderToMemTable(ready));
    ASSERT_TRUE(TPushSender::Instance().WaitIdle(std::chrono::seconds(10)));

    const auto requests = push->requests();
    // The one request is the import. The Android token needed no import, yet its send is given up
    // too, because this way puts both platforms into a single request.
    ASSERT_EQ(requests.size(), 1u) << "a send request was made";
    EXPECT_EQ(requests[0].target, kImport);
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Ошибка при заполнении виртуальной таблицы ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.inMessage), std::string::npos) << lines[0];
    EXPECT_TRUE(mtShowOrder().Locate(line)) << "the queued entry must stay";
  }
}

TEST_F(PushTest, AFailedRequestIsLoggedReportedAsNotSentAndNeverLogsTheKey) {
  SetFlag("0");
  // The push service answers with an error status.
  push->answer(kSend, {401, R"({"error":"unauthorized"})"});
  EXPECT_FALSE(TPush::SendPush("t", "b", -1));
  // Nobody listens at the endpoint.
  {
    testsupport::ScopedSettings scoped;
    scoped.settings.pushSendEndpoint =
        "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/fcm/send";
    scoped.apply();
    EXPECT_FALSE(TPush::SendPush("t", "b", -1));
    // No key configured: nothing goes out.
    scoped.settings.pushServerKey.clear();
    scoped.apply();
    EXPECT_FALSE(TPush::SendPush("t", "b", -1));
  }

  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Ошибка отправки PUSH the push service answered with status 401");
  EXPECT_EQ(lines[1].rfind("Ошибка отправки PUSH ", 0), 0u);
  EXPECT_NE(lines[1].find("onnect"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Ошибка отправки PUSH the setting PushServerKey is not configured");
  EXPECT_EQ(log->text().find(notifytest::TestServerKey().substr(12)), std::string::npos);
  EXPECT_EQ(push->requests().size(), 1u);
}

TEST_F(PushTest, AHungPushServiceIsCutOffByTheRequestTimeout) {
  SetFlag("0");
  push->hang(true);
  const notifytest::ScopedPushTimeouts timeouts(std::chrono::milliseconds(300),
                                                std::chrono::milliseconds(600));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TPush::SendPush("t", "b", -1));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(HasLineStartingWith(log->lines(), "Ошибка отправки PUSH "));
}

TEST_F(PushTest, AnUnreadableDeviceListDropsTheSend) {
  SetFlag("0");
  db().exec("RENAME TABLE t_waiter_devices TO t_waiter_devices_away");
  const bool sent = TPush::SendPush("t", "b", -1);
  // The table gets its name back before anything is checked, since the tests that follow need it.
  // The failed read must end the push, unlike an empty table, which still sends.
  db().exec("RENAME TABLE t_waiter_devices_away TO t_waiter_devices");
  EXPECT_FALSE(sent);
  EXPECT_TRUE(push->requests().empty());
  EXPECT_TRUE(HasLineStartingWith(log->lines(), "Ошибка получения списка устройств: "));
}

class SetTokenTest : public NotifyDbTest {};

TEST_F(SetTokenTest, ARepeatedRegistrationUpdatesTheOneRowAndKeepsThePlatform) {
  TNotifyMethods& server = TheNotifyMethods();
  EXPECT_TRUE(server.SetToken("dev-1", "tok-1", "ANDROID", "5"));
  ASSERT_EQ(db().rows("SELECT deviceId, devicetoken, platform, empid FROM t_waiter_devices"),
            (std::vector<std::string>{"dev-1|tok-1|ANDROID|5"}));
  db().exec("UPDATE t_waiter_devices SET dt = '2020-01-01 00:00:00'");

  EXPECT_TRUE(server.SetToken("dev-1", "tok-2", "IOS", "7"));
  EXPECT_EQ(db().rows("SELECT deviceId, devicetoken, platform, empid, dt > '2020-01-02' FROM "
                      "t_waiter_devices"),
            (std::vector<std::string>{"dev-1|tok-2|ANDROID|7|1"}));

  // Text from the phone is data, never statement text.
  const std::string hostile = "x'); DELETE FROM t_waiter_devices; --";
  EXPECT_TRUE(server.SetToken(hostile, "tok-3", "IOS", "8"));
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t_waiter_devices"), "2");
  EXPECT_EQ(db().scalar("SELECT devicetoken FROM t_waiter_devices WHERE empid = 8"), "tok-3");
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(SetTokenTest, AFailedStatementIsLoggedAndStillTrue) {
  EXPECT_TRUE(TheNotifyMethods().SetToken(std::string(300, 'd'), "tok", "ANDROID", "5"));
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM t_waiter_devices"), "0");
  EXPECT_TRUE(HasLineStartingWith(log->lines(), "Ошибка при добавлении токена: "));
}

}  // namespace
