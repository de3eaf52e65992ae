#include "notify/Classes.Push.h"

#include <cstddef>
#include <optional>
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

// Callers keep the returned lock for as long as they use the client, so another thread cannot
// change the timeouts between setting them and posting.
platform::LockGuarded<TPushClient>& RESTClient1() {
  // Never destroyed: the sender may still push while the process ends.
  static auto* client = new platform::LockGuarded<TPushClient>();
  return *client;
}

void TPushReport::Fail(const std::string& aReason) noexcept {
  fFailed = true;
  try {
    fReason = aReason;
  } catch (...) {
    // No memory for the text: the status record says that the push failed, without why.
  }
}

std::optional<TDevices> ReadDevices(const char* aStatement, int empid, TPushReport& aReport) {
  std::string sql = aStatement;
  if (empid != -1) sql += "where empid=" + std::to_string(empid);
  TDevices devices;
  try {
    // On the caller's ring connection (this thread holds it, so take() gives it again), which
    // stays open afterwards, as the setting is read: connecting anew for every push would cost
    // more than the messages to a few dozen phones.
    TConnectionRing::Lease lease = TConnectionRing::instance().take();
    platform::db::Query query(lease.connection());
    try {
      query.setSql(sql);
      query.execute();
      if (!query.eof()) {
        const std::size_t token = query.fieldIndex("devicetoken"),
                          devicePlatform = query.fieldIndex("platform");
        const bool withId = query.hasField("deviceId");
        const std::size_t id = withId ? query.fieldIndex("deviceId") : 0;
        for (; !query.eof(); query.next()) {
          TDevice device{withId ? query.field(id).asString() : std::string(),
                         query.field(token).asString()};
          const std::string kind = query.field(devicePlatform).asString();
          if (kind == "ANDROID") {
            devices.android.push_back(std::move(device));
          } else if (kind == "IOS") {
            devices.ios.push_back(std::move(device));
          }
        }
      }
      query.close();
    } catch (...) {
      // The session may be dead (the server went away): the next user connects afresh.
      query.close();
      lease.connection().close();
      throw;
    }
  } catch (const std::exception& e) {
    aReport.Fail("the device list could not be read");
    WriteLog(std::string("Ошибка получения списка устройств: ") + e.what());
    return std::nullopt;
  }
  return devices;
}

std::string ImportRequestBody(const std::vector<TDevice>& aIos) {
  TJSONObject tokens = TJSONObject::array();
  for (const TDevice& device : aIos) tokens.push_back(device.token);
  TJSONObject request = TJSONObject::object();
  request["application"] = kApnsApplicationId;
  request["sandbox"] = false;
  request["apns_tokens"] = std::move(tokens);
  return PushJsonText(request);
}

std::vector<TImportedToken> ReadImportAnswer(const std::string& aBody) {
  TJSONObject answer;
  try {
    answer = TJSONObject::parse(aBody);
  } catch (const TJSONObject::parse_error& e) {
    throw TPushError(e.what());
  }
  if (!answer.is_object() || !answer.contains("results") || !answer["results"].is_array()) {
    throw TPushError("the token import answer has no \"results\" array");
  }
  const auto text = [](const TJSONObject& aElement, const char* aKey) {
    if (!aElement.is_object()) return std::string();
    auto found = aElement.find(aKey);
    return found != aElement.end() && found->is_string() ? found->get<std::string>()
                                                          : std::string();
  };
  std::vector<TImportedToken> result;
  for (const TJSONObject& element : answer["results"]) {
    result.push_back({text(element, "apns_token"), text(element, "registration_token"),
                      text(element, "status")});
  }
  return result;
}

// Only stores the values; PostJson applies them before each post. The call waits while a request
// holds the client.
void TPush::SetRequestTimeouts(std::chrono::milliseconds aConnect,
                               std::chrono::milliseconds aTotal) {
  auto client = RESTClient1().lock();
  client->connectTimeout = aConnect;
  client->totalTimeout = aTotal;
}

// Token, key, path and endpoint are dropped under one lock, so that no other thread sees a token
// without the account it belongs to. The timeouts stay.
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
    // Only the combination of both settings is worth a notice; an empty result means there is
    // nothing to report.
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
    const bool v1 = !platform::DeploymentSettings::current().pushServiceAccountFile.empty();
    TPushReport report;
    std::optional<TDevices> devices;
    {
      // The setting and the device list on one ring connection, so that the second statement
      // finds its server session awake; the connection goes back to the ring before any request
      // is made.
      TConnectionRing::Lease reads = TConnectionRing::instance().take();
      if (isLocalNotification()) {
        status.Record(TPushStatus::TResult::Skipped, "local notifications are on");
        return false;
      }
      if (!FirstPollDone.load()) {
        status.Record(TPushStatus::TResult::Skipped, "the poller's first cycle is not over");
        return false;
      }
      devices = ReadDevices(v1 ? notify_sql::kDeviceRows : notify_sql::kDevices, empid, report);
    }
    if (devices && v1) {
      SendPushV1(title, body, *devices, report);
    } else if (devices) {
      const TJSONObject message = BuildPushMessage(title, body, *devices, report);
      PostJson(platform::DeploymentSettings::current().pushSendEndpoint, &message, report);
    }
    if (report.Failed()) {
      status.Record(TPushStatus::TResult::Failed, report.Reason());
    } else {
      status.Record(TPushStatus::TResult::Sent);
    }
    return !report.Failed();
  } catch (const std::exception& e) {
    status.Record(TPushStatus::TResult::Failed, e.what());
    throw;
  }
}

TJSONObject TPush::BuildPushMessage(const std::string& title, const std::string& body,
                                    const TDevices& aDevices, TPushReport& aReport) {
  TJSONObject notification = TJSONObject::object();
  notification["priority"] = "high";
  notification["sound"] = "default";
  notification["title"] = title;
  notification["body"] = body;

  TJSONObject tokens = TJSONObject::array();
  for (const TDevice& device : aDevices.android) tokens.push_back(device.token);
  if (!aDevices.ios.empty()) {
    for (std::string& token : ImportApnsTokens(aDevices.ios, aReport)) {
      tokens.push_back(std::move(token));
    }
  }

  TJSONObject message = TJSONObject::object();
  message["notification"] = std::move(notification);
  message["registration_ids"] = std::move(tokens);
  return message;
}

std::vector<std::string> TPush::ImportApnsTokens(const std::vector<TDevice>& aIos,
                                                 TPushReport& aReport) {
  const TJSONObject request = TJSONObject::parse(ImportRequestBody(aIos));
  // The answer is read even after a failed request: its body may still say why.
  std::vector<std::string> result;
  for (const TImportedToken& element :
       ReadImportAnswer(PostJson(platform::DeploymentSettings::current().pushImportEndpoint,
                                 &request, aReport))) {
    if (element.registrationToken.empty()) {
      throw TPushError("an element of the token import answer has no registration_token");
    }
    result.push_back(element.registrationToken);
  }
  return result;
}

std::string TPush::PostJson(const std::string& url, const TJSONObject* json,
                           TPushReport& aReport) {
  platform::webclient::Response response;
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    if (url.empty()) throw TPushError("the push endpoint is not configured");
    if (settings.pushServerKey.empty()) {
      throw TPushError("the setting PushServerKey is not configured");
    }
    const std::string body = json ? PushJsonText(*json) : std::string();
    {
      auto client = RESTClient1().lock();
      client->client.setTimeouts(client->connectTimeout, client->totalTimeout);
      response = client->client.post(url, {{"authorization", "Bearer " + settings.pushServerKey}},
                                     "application/json", body);
    }
    if (response.status < 200 || response.status >= 300) {
      throw TPushError("the push service answered with status " + std::to_string(response.status));
    }
  } catch (const std::exception& e) {
    // The window's test button says "sent" only for a request the push service took.
    aReport.Fail(e.what());
    WriteLog(std::string("Ошибка отправки PUSH ") + e.what());
  }
  return std::move(response.body);
}
