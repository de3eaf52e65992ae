#include "notify/Classes.Push.h"

#include <utility>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "notify/Classes.Notification.h"
#include "notify/PushClient.h"
#include "notify/PushSender.h"
#include "notify/Statements.h"
#include "notify/utils.h"
#include "platform/DeploymentSettings.h"

platform::LockGuarded<TPushClient>& RESTClient1() {
  // Never destroyed: the sender may still push while the process ends.
  static auto* client = new platform::LockGuarded<TPushClient>();
  return *client;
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
  if (isLocalNotification() || !FirstPollDone.load()) return false;
  if (!platform::DeploymentSettings::current().pushServiceAccountFile.empty()) {
    return SendPushV1(title, body, empid);
  }
  std::optional<TJSONObject> message = BuildPushMessage(title, body, empid);
  if (!message) return false;
  return PostJson(platform::DeploymentSettings::current().pushSendEndpoint, &*message);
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
    WriteLog(std::string("Ошибка отправки PUSH ") + e.what());
    // The window's test button says "sent" only for a request the push service took.
    return false;
  }
  return true;
}
