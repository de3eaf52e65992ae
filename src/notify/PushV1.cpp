// TPush's service account way: the access token, the APNs import with the bearer token, one
// message per device, and the removal of devices whose token the push service calls gone.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "notify/Classes.Push.h"
#include "notify/PushClient.h"
#include "notify/Statements.h"
#include "platform/DeploymentSettings.h"
#include "platform/Utf8.h"

namespace {

using platform::webclient::Header;
using platform::webclient::HttpError;
using platform::webclient::Response;

// How one device's message ended: Refused keeps the device registered, Gone has it deleted after
// the push, NoAnswer stops the remaining sends.
enum class TOutcome { Sent, Refused, Gone, NoAnswer };

bool Accepted(const Response& aResponse) {
  return aResponse.status >= 200 && aResponse.status < 300;
}

// A text of the service, short enough for one log line.
std::string Short(const std::string& aText) { return platform::utf8::truncate(aText, 200); }

// Gives an empty string for a non-object, a missing key or a value of another type, so callers can
// read a service's answer without checking its shape first.
std::string StringAt(const TJSONObject& aObject, const char* aKey) {
  if (!aObject.is_object()) return {};
  auto found = aObject.find(aKey);
  return found != aObject.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// What an error answer of the send endpoint says: {"error":{"code","message","status",
// "details":[{"@type":"...FcmError","errorCode"}, {"@type":"...BadRequest","fieldViolations"}]}}.
struct TServiceError {
  std::string code;  // the FcmError's errorCode, else the status
  std::string message;
  bool aboutToken = false;  // a field violation names message.token, or the message the token
};

TServiceError ReadServiceError(const std::string& aBody) {
  TServiceError result;
  // Parsed without exceptions: a body that is not JSON gives an empty error, and the caller still
  // has the status to report.
  const TJSONObject answer = TJSONObject::parse(aBody, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("error")) return result;
  const TJSONObject& error = answer["error"];
  result.code = StringAt(error, "status");
  result.message = StringAt(error, "message");
  if (error.is_object() && error.contains("details") && error["details"].is_array()) {
    for (const TJSONObject& detail : error["details"]) {
      const std::string errorCode = StringAt(detail, "errorCode");
      // The detail's code is more specific and replaces the status: NOT_FOUND with errorCode
      // UNREGISTERED leaves UNREGISTERED, which SendMessage looks for. With several such details
      // the last one wins.
      if (!errorCode.empty()) result.code = errorCode;
      if (detail.is_object() && detail.contains("fieldViolations") &&
          detail["fieldViolations"].is_array()) {
        for (const TJSONObject& violation : detail["fieldViolations"]) {
          if (StringAt(violation, "field") == "message.token") result.aboutToken = true;
        }
      }
    }
  }
  // Covers an answer without field violations whose message alone mentions the token; the match is
  // case-sensitive.
  if (result.message.find("registration token") != std::string::npos) result.aboutToken = true;
  return result;
}

// With code UNREGISTERED and message "Not found" the text ends in "status 404 (UNREGISTERED: Not
// found)"; with neither, it ends after the number.
std::string StatusText(const Response& aResponse) {
  std::string text = "the push service answered with status " + std::to_string(aResponse.status);
  const TServiceError error = ReadServiceError(aResponse.body);
  if (!error.code.empty() || !error.message.empty()) {
    text +=
        " (" + Short(error.code) + (error.message.empty() ? "" : ": " + Short(error.message)) + ")";
  }
  return text;
}

// One push's requests, under the client's lock.
class TV1Push {
 public:
  // Keeps references, so the arguments must outlive the object. Prepare has to succeed before
  // SendMessage or Import, and SetNotification has to run before SendMessage, which would
  // otherwise build broken JSON.
  TV1Push(TPushClient& aClient, const platform::DeploymentSettings& aSettings,
          TPushReport& aReport)
      : fClient(aClient), fSettings(aSettings), fReport(aReport) {}

  // The key, the endpoints and a usable access token; throws TPushError.
  void Prepare() {
    fClient.client.setTimeouts(fClient.connectTimeout, fClient.totalTimeout);
    const std::string& path = fSettings.pushServiceAccountFile;
    if (!fClient.key || fClient.keyPath != path) {
      // A token belongs to the account it was issued for, so another key file discards it. keyPath
      // is set last and the old key dropped first: if loading throws, the null key makes the next
      // push load again.
      fClient.token.Clear();
      fClient.key.reset();
      fClient.key = std::make_unique<TServiceAccountKey>(LoadServiceAccountKey(path));
      fClient.keyPath = path;
    }
    const std::string tokenEndpoint =
        fSettings.pushTokenEndpoint.empty() ? fClient.key->tokenUri : fSettings.pushTokenEndpoint;
    // A token from one endpoint is not carried over to another. The stored endpoint starts empty,
    // so the first push also passes here.
    if (tokenEndpoint != fClient.tokenEndpoint) {
      fClient.token.Clear();
      fClient.tokenEndpoint = tokenEndpoint;
    }
    fSendUrl = fSettings.pushSendEndpoint.empty() ? "https://fcm.googleapis.com/v1/projects/" +
                                                        fClient.key->projectId + "/messages:send"
                                                  : fSettings.pushSendEndpoint;
    // The token outlives the push in the shared client, so a later push asks for a new one only
    // when the renewal time has come.
    if (!fClient.token.Usable(TAccessToken::Clock::now())) ObtainToken();
  }

  // The "notification" object of every message of this push.
  void SetNotification(const std::string& aTitle, const std::string& aBody) {
    TJSONObject notification = TJSONObject::object();
    notification["title"] = aTitle;
    notification["body"] = aBody;
    // Serialising escapes quotes and control characters, which is what lets SendMessage paste the
    // result into a JSON literal.
    fNotification = PushJsonText(notification);
  }

  // A request that throws, or a token renewal that fails inside PostAuthorized, becomes NoAnswer;
  // any answer outside 2xx is logged and then judged Gone or Refused.
  TOutcome SendMessage(const TDevice& aDevice, const std::string& aToken) {
    // {"message":{"token":…,"notification":{"title":…,"body":…}}}, the notification's text made
    // once for all the messages of the push.
    const std::string body = R"({"message":{"token":)" + PushJsonText(aToken) +
                             R"(,"notification":)" + fNotification + "}}";
    Response response;
    try {
      response = PostAuthorized(fSendUrl, {}, body);
    } catch (const std::exception& e) {
      LogDevice(aDevice, e.what());
      return TOutcome::NoAnswer;
    }
    if (Accepted(response)) return TOutcome::Sent;
    const TServiceError error = ReadServiceError(response.body);
    LogDevice(aDevice, StatusText(response));
    // Gone leads to deletion, so the status alone is not enough. A 404 with another code, or a 400
    // about message.notification, says nothing against the token and stays Refused.
    const bool gone =
        (response.status == 404 && error.code == "UNREGISTERED") ||
        (response.status == 400 && error.code == "INVALID_ARGUMENT" && error.aboutToken);
    return gone ? TOutcome::Gone : TOutcome::Refused;
  }

  // The iOS devices with their converted tokens, in the order of the import's answer. A device
  // the answer gives no token for is logged and left out (and recorded on the report). Throws
  // TPushError when the import fails as a whole.
  std::vector<std::pair<TDevice, std::string>> Import(const std::vector<TDevice>& aDevices) {
    if (fSettings.pushImportEndpoint.empty()) {
      throw TPushError("the setting PushImportEndpoint is not configured");
    }
    Response response;
    try {
      response = PostAuthorized(fSettings.pushImportEndpoint, {{"access_token_auth", "true"}},
                                ImportRequestBody(aDevices));
    } catch (const HttpError& e) {
      // Only the missing answer needs converting; a failed token renewal already arrives as
      // TPushError and passes through.
      throw TPushError(e.what());
    }
    if (!Accepted(response)) {
      throw TPushError("the token import answered with status " + std::to_string(response.status));
    }
    const std::vector<TImportedToken> results = ReadImportAnswer(response.body);

    // Devices already paired with an element. With tokens A, A and an answer A, A, the second
    // element skips device 0 and takes device 1.
    std::vector<bool> matched(aDevices.size(), false);
    std::vector<std::pair<TDevice, std::string>> result;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const TImportedToken& element = results[i];
      // The element names its APNs token; without it the answer's order is the request's.
      std::size_t index = i;
      // For devices A, B and an answer B, A, element 0 gets index 1 and element 1 gets index 0. An
      // empty token skips the loop and keeps its position.
      for (std::size_t d = 0; !element.apnsToken.empty() && d < aDevices.size(); ++d) {
        if (!matched[d] && aDevices[d].token == element.apnsToken) {
          index = d;
          break;
        }
      }
      // Drops an element beyond the request's length or for a device already paired, so that no
      // device gets the message twice.
      if (index >= aDevices.size() || matched[index]) continue;
      // Set before the token check, so that a device refused below is not logged a second time as
      // left out.
      matched[index] = true;
      if (element.registrationToken.empty()) {
        LogDevice(aDevices[index],
                  "the token import gave no registration token" +
                      (element.status.empty() ? std::string() : " (" + Short(element.status) + ")"));
        continue;
      }
      result.emplace_back(aDevices[index], element.registrationToken);
    }
    // Catches devices that no element claimed, for example when the answer is shorter than the
    // request.
    for (std::size_t d = 0; d < aDevices.size(); ++d) {
      if (!matched[d]) LogDevice(aDevices[d], "the token import answer left the device out");
    }
    return result;
  }

  // One call is enough to make the whole push count as not sent. The device id goes to the log
  // only, not into the report.
  void LogDevice(const TDevice& aDevice, const std::string& aReason) {
    fReport.Fail("a device's message was refused: " + aReason);
    WriteLog("Ошибка отправки PUSH устройству " + aDevice.id + ": " + aReason);
  }

 private:
  // Posts with the access token; a 401 renews the token and retries, once per push. Throws
  // HttpError (no answer) and TPushError (the renewal failed).
  Response PostAuthorized(const std::string& aUrl, std::vector<Header> aHeaders,
                          const std::string& aBody) {
    // At most two passes: a 401 on the first one renews the token, and the second answer is
    // returned whatever its status.
    for (;;) {
      // Rebuilt on each pass, because the bearer value differs after a renewal.
      std::vector<Header> headers = aHeaders;
      headers.push_back({"Authorization", "Bearer " + fClient.token.Value()});
      Response response = fClient.client.post(aUrl, headers, "application/json", aBody);
      if (response.status != 401 || fRenewed) return response;
      fRenewed = true;
      fClient.token.Clear();
      ObtainToken();
    }
  }

  // The old token is cleared first, so after a throw none is left and the next Prepare asks again.
  void ObtainToken() {
    fClient.token.Clear();
    const std::string assertion =
        MakeTokenAssertion(*fClient.key, fClient.key->tokenUri, std::chrono::system_clock::now());
    Response response;
    try {
      response = fClient.client.post(fClient.tokenEndpoint, {}, "application/x-www-form-urlencoded",
                                     TokenRequestBody(assertion));
    } catch (const HttpError& e) {
      throw TPushError(std::string("the token request failed: ") + e.what());
    }
    if (!Accepted(response)) {
      // {"error", "error_description"}: the service's own words, never the request.
      const TJSONObject answer = TJSONObject::parse(response.body, nullptr, false);
      // If the body was not JSON, both texts are empty and only the status is reported.
      const std::string error = StringAt(answer, "error");
      const std::string description = StringAt(answer, "error_description");
      std::string text =
          "the token endpoint answered with status " + std::to_string(response.status);
      if (!error.empty() || !description.empty()) {
        text += " (" + Short(error) + (description.empty() ? "" : ": " + Short(description)) + ")";
      }
      throw TPushError(text);
    }
    // Expiry is counted on the steady clock, which a change of the system time does not move; the
    // assertion's claims need wall-clock time.
    fClient.token.Set(ParseTokenAnswer(response.body), TAccessToken::Clock::now());
  }

  TPushClient& fClient;
  const platform::DeploymentSettings& fSettings;
  TPushReport& fReport;
  std::string fSendUrl;
  std::string fNotification;
  // Shared by the import and every message of the push, so a token the service keeps rejecting
  // costs one renewal, not one per device.
  bool fRenewed = false;
};

// Errors are logged and swallowed, so one failed delete neither stops the others nor changes the
// push's result.
void RemoveDevice(const TDevice& aDevice) {
  try {
    TQueryHandle query = TakeQuery(notify_sql::kDeleteDevice);
    query->bindText("deviceId", aDevice.id);
    query->bindText("devicetoken", aDevice.token);
    query->execute();
    WriteLog("Устройство " + aDevice.id +
             " удалено из списка устройств: push-сервис сообщил, что его токен недействителен");
  } catch (const std::exception& e) {
    WriteLog("Ошибка при удалении устройства " + aDevice.id + ": " + e.what());
  }
}

}  // namespace

// Runs a whole push under the client's lock: prepare, Android, import, iOS. Failed requests are
// not thrown but recorded on aReport, which the caller checks for the result.
void TPush::SendPushV1(const std::string& title, const std::string& body,
                       const TDevices& aDevices, TPushReport& aReport) {
  // Declared outside the block so that the deletes run after the client's lock is released and the
  // database work does not hold up another push.
  std::vector<TDevice> gone;
  {
    auto client = RESTClient1().lock();
    TV1Push push(*client, platform::DeploymentSettings::current(), aReport);
    try {
      push.Prepare();
    } catch (const std::exception& e) {
      aReport.Fail(e.what());
      WriteLog(std::string("Ошибка отправки PUSH ") + e.what());
      return;
    }
    push.SetNotification(title, body);
    bool answered = true;  // false once a request got no answer: the rest are not tried
    std::size_t notTried = 0;
    // After an unanswered request the rest are only counted, as each could wait for the full
    // time-out. With three Android devices, the second unanswered, and two iPhones, notTried goes
    // to 1 and then to 3.
    const auto send = [&](const TDevice& aDevice, const std::string& aToken) {
      if (!answered) {
        ++notTried;
        return;
      }
      switch (push.SendMessage(aDevice, aToken)) {
        case TOutcome::Sent:
        case TOutcome::Refused:
          return;
        case TOutcome::Gone:
          gone.push_back(aDevice);
          return;
        case TOutcome::NoAnswer:
          answered = false;
          return;
      }
    };
    // The Android messages first: an import that hangs then delays only the iPhones.
    for (const TDevice& device : aDevices.android) send(device, device.token);
    if (!aDevices.ios.empty() && !answered) {
      notTried += aDevices.ios.size();
    } else if (!aDevices.ios.empty()) {
      try {
        // Import finishes before the first send, and a failed request in SendMessage comes back as
        // an outcome, so a failed import means no iOS message went out.
        for (const auto& [device, token] : push.Import(aDevices.ios)) send(device, token);
      } catch (const std::exception& e) {
        aReport.Fail(std::string("the iOS devices were not reached: ") + e.what());
        WriteLog("Ошибка отправки PUSH на устройства iOS (" + std::to_string(aDevices.ios.size()) +
                 "): " + e.what());
      }
    }
    // The unanswered device itself was recorded by LogDevice; if it was the last one, notTried
    // stays 0 and nothing is added.
    if (notTried > 0) {
      aReport.Fail("the push service gave no answer");
      WriteLog("Ошибка отправки PUSH the push service gave no answer; " + std::to_string(notTried) +
               " more devices of this push were not tried");
    }
  }
  for (const TDevice& device : gone) RemoveDevice(device);
}
