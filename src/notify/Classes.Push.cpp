#include "notify/Classes.Push.h"

#include <utility>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "notify/Classes.Notification.h"
#include "notify/LocalNotification.h"
#include "notify/NotifyStatus.h"
#include "notify/PushClient.h"
#include "notify/PushSender.h"
#include "notify/Statements.h"
#include "platform/DeploymentSettings.h"

platform::LockGuarded<TPushClient>& RESTClient1() {
  // Never destroyed: the sender may still push while the process ends.
  static auto* client = new platform::LockGuarded<TPushClient>();
  return *client;
}

namespace {

// Why the push that this thread makes failed, for its status record ("" while nothing failed).
thread_local std::string tPushFailure;

}  // namespace

void NotePushFailure(const std::string& aReason) {
  try {
    tPushFailure = aReason;
  } catch (...) {
    // No memory for the text: the status record says that the push failed, without why.
  }
}

void TPush::SetRequestTimeouts(std::chrono::milliseconds aConnect,
                               std::chrono::milliseconds aTotal) {
  auto client = RESTClient1().lock();
  client->connectTimeout = aConnect;
  client->totalTimeout = aTotal;
}

void TPush::ForgetServiceAccount() {
  auto client = RESTClient1().lock();
  client->token.Clear();
  client->key.reset();
  client->keyPath.clear();
  client->tokenEndpoint.clear();
}

std::string TPush::ModeNotice() {
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    if (settings.pushServiceAccountFile.empty() || settings.pushServerKey.empty()) return {};
  } catch (const std::exception&) {
    return {};  // unreadable settings are reported where the servers start
  }
  return "PUSH: заданы PushServiceAccountFile и PushServerKey; уведомления отправляются через "
         "сервисный аккаунт, PushServerKey не используется";
}

void TPush::QueuePush(const std::string& title, const std::string& body, int empid) {
  // Decided now, not when the sender gets to it: the lines ready at start-up are never pushed.
  if (!FirstPollDone.load()) return;
  TPushSender::Instance().Queue(title, body, empid);
}

bool TPush::SendPush(const std::string& title, const std::string& body, int empid) {
  TPushStatus& status = PushStatus();
  try {
    // The service account way reads the setting and the device list on one ring connection, so
    // that the second statement finds its server session awake; the connection goes back to the
    // ring before any request is made.
    const bool v1 = !platform::DeploymentSettings::current().pushServiceAccountFile.empty();
    TConnectionRing::Lease reads;
    if (v1) reads = TConnectionRing::instance().take();
    if (isLocalNotification()) {
      status.Record(TPushStatus::TResult::Skipped, "local notifications are on");
      return false;
    }
    if (!FirstPollDone.load()) {
      status.Record(TPushStatus::TResult::Skipped, "the poller's first cycle is not over");
      return false;
    }
    tPushFailure.clear();
    bool sent = false;
    if (v1) {
      sent = SendPushV1(title, body, empid, reads);
    } else if (std::optional<TJSONObject> message = BuildPushMessage(title, body, empid)) {
      sent = PostJson(platform::DeploymentSettings::current().pushSendEndpoint, &*message);
    }
    if (sent) {
      status.Record(TPushStatus::TResult::Sent);
    } else {
      status.Record(TPushStatus::TResult::Failed,
                    tPushFailure.empty() ? "not every device took the push" : tPushFailure);
    }
    return sent;
  } catch (const std::exception& e) {
    status.Record(TPushStatus::TResult::Failed, e.what());
    throw;
  }
}

std::optional<TJSONObject> TPush::BuildPushMessage(const std::string& title,
                                                   const std::string& body, int empid) {
  std::string sql = notify_sql::kDevices;
  if (empid != -1) sql += "where empid=" + std::to_string(empid);

  std::vector<std::pair<std::string, std::string>> devices;  // token, platform
  try {
    TQueryHandle query = TakeQuery(sql);
    query->open();
    for (; !query->eof(); query->next()) {
      devices.emplace_back(query->field("devicetoken").asString(),
                           query->field("platform").asString());
    }
  } catch (const std::exception& e) {
    NotePushFailure("the device list could not be read");
    WriteLog(std::string("Ошибка получения списка устройств: ") + e.what());
    return std::nullopt;
  }

  TJSONObject notification = TJSONObject::object();
  notification["priority"] = "high";
  notification["sound"] = "default";
  notification["title"] = title;
  notification["body"] = body;

  TJSONObject tokens = TJSONObject::array();
  TJSONObject apnsTokens = TJSONObject::array();
  for (const auto& [token, devicePlatform] : devices) {
    if (devicePlatform == "ANDROID") {
      tokens.push_back(token);
    } else if (devicePlatform == "IOS") {
      apnsTokens.push_back(token);
    }
  }
  if (!apnsTokens.empty()) {
    for (const auto& token : ImportApnsTokens(apnsTokens)) tokens.push_back(token);
  }

  TJSONObject message = TJSONObject::object();
  message["notification"] = std::move(notification);
  message["registration_ids"] = std::move(tokens);
  return message;
}

TJSONObject TPush::ImportApnsTokens(const TJSONObject& tokens) {
  TJSONObject request = TJSONObject::object();
  request["application"] = kApnsApplicationId;
  request["sandbox"] = false;
  request["apns_tokens"] = tokens;
  std::string answer;
  PostJson(platform::DeploymentSettings::current().pushImportEndpoint, &request, &answer);

  TJSONObject parsed;
  try {
    parsed = TJSONObject::parse(answer);
  } catch (const TJSONObject::parse_error& e) {
    throw TPushError(e.what());
  }
  if (!parsed.is_object() || !parsed.contains("results") || !parsed["results"].is_array()) {
    throw TPushError("the token import answer has no \"results\" array");
  }
  TJSONObject result = TJSONObject::array();
  for (const auto& element : parsed["results"]) {
    if (!element.is_object() || !element.contains("registration_token")) {
      throw TPushError("an element of the token import answer has no registration_token");
    }
    result.push_back(element["registration_token"].get<std::string>());
  }
  return result;
}

bool TPush::PostJson(const std::string& url, const TJSONObject* json, std::string* aAnswer) {
  if (aAnswer) aAnswer->clear();
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    if (url.empty()) throw TPushError("the push endpoint is not configured");
    if (settings.pushServerKey.empty()) {
      throw TPushError("the setting PushServerKey is not configured");
    }
    const std::string body = json ? PushJsonText(*json) : std::string();
    platform::webclient::Response response;
    {
      auto client = RESTClient1().lock();
      client->client.setTimeouts(client->connectTimeout, client->totalTimeout);
      response = client->client.post(url, {{"authorization", "Bearer " + settings.pushServerKey}},
                                     "application/json", body);
    }
    if (aAnswer) *aAnswer = response.body;
    if (response.status < 200 || response.status >= 300) {
      throw TPushError("the push service answered with status " + std::to_string(response.status));
    }
  } catch (const std::exception& e) {
    NotePushFailure(e.what());
    WriteLog(std::string("Ошибка отправки PUSH ") + e.what());
    // The window's test button says "sent" only for a request the push service took.
    return false;
  }
  return true;
}
