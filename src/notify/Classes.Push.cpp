#include "notify/Classes.Push.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "notify/Classes.Notification.h"
#include "notify/NotifyStatus.h"
#include "notify/Statements.h"
#include "notify/utils.h"
#include "platform/DeploymentSettings.h"
#include "platform/LockGuarded.h"
#include "platform/WebClient.h"

namespace {

// RESTClient1: the process's one HTTP client for the push service, with its request time-outs.
struct TPushClient {
  platform::webclient::Client client;
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds totalTimeout{30000};
};

platform::LockGuarded<TPushClient>& RESTClient1() {
  // Never destroyed: the poller may still push while the process ends.
  static auto* client = new platform::LockGuarded<TPushClient>();
  return *client;
}

std::string JsonText(const TJSONObject& aJson) {
  return aJson.dump(-1, ' ', false, TJSONObject::error_handler_t::replace);
}

}  // namespace

void TPush::SetRequestTimeouts(std::chrono::milliseconds aConnect,
                               std::chrono::milliseconds aTotal) {
  auto client = RESTClient1().lock();
  client->connectTimeout = aConnect;
  client->totalTimeout = aTotal;
}

bool TPush::SendPush(const std::string& title, const std::string& body, int empid) {
  TPushStatus& status = PushStatus();
  try {
    if (isLocalNotification()) {
      status.Record(TPushStatus::TResult::Skipped, "local notifications are on");
      return false;
    }
    if (!FirstPollDone.load()) {
      status.Record(TPushStatus::TResult::Skipped, "the poller's first cycle is not over");
      return false;
    }
    std::optional<TJSONObject> message = BuildPushMessage(title, body, empid);
    if (!message) {
      status.Record(TPushStatus::TResult::Failed, "the device list could not be read");
      return false;
    }
    // A failed request has recorded its reason.
    const bool sent = PostJson(platform::DeploymentSettings::current().pushSendEndpoint, &*message);
    if (sent) status.Record(TPushStatus::TResult::Sent);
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
    NotifyLog(std::string("Ошибка получения списка устройств: ") + e.what());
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

  const TJSONObject parsed = TJSONObject::parse(answer);
  if (!parsed.is_object() || !parsed.contains("results") || !parsed["results"].is_array()) {
    throw std::runtime_error("the token import answer has no \"results\" array");
  }
  TJSONObject result = TJSONObject::array();
  for (const auto& element : parsed["results"]) {
    if (!element.is_object() || !element.contains("registration_token")) {
      throw std::runtime_error("an element of the token import answer has no registration_token");
    }
    result.push_back(element["registration_token"].get<std::string>());
  }
  return result;
}

bool TPush::PostJson(const std::string& url, const TJSONObject* json, std::string* aAnswer) {
  if (aAnswer) aAnswer->clear();
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    if (url.empty()) throw std::runtime_error("the push endpoint is not configured");
    if (settings.pushServerKey.empty()) {
      throw std::runtime_error("the setting PushServerKey is not configured");
    }
    const std::string body = json ? JsonText(*json) : std::string();
    platform::webclient::Response response;
    {
      auto client = RESTClient1().lock();
      client->client.setTimeouts(client->connectTimeout, client->totalTimeout);
      response = client->client.post(url, {{"authorization", "Bearer " + settings.pushServerKey}},
                                     "application/json", body);
    }
    if (aAnswer) *aAnswer = response.body;
    if (response.status < 200 || response.status >= 300) {
      throw std::runtime_error("the push service answered with status " +
                               std::to_string(response.status));
    }
  } catch (const std::exception& e) {
    PushStatus().Record(TPushStatus::TResult::Failed, e.what());
    NotifyLog(std::string("Ошибка отправки PUSH ") + e.what());
    // The window's test button says "sent" only for a request the push service took.
    return false;
  }
  return true;
}
