#pragma once
// TPush: push notifications to the waiters' phones through the push service, and the device
// registry they are sent to (t_waiter_devices, filled by the REST method SetToken).
//
// SendPush sends nothing (false) while local notifications are on (utils.h) or before the
// poller's first cycle is over (FirstPollDone). Otherwise it reads the devices (every device for
// empid -1, else that employee's), converts the iOS (APNs) tokens through the import endpoint,
// and posts one send request with the Android tokens followed by the converted ones; true when
// the push service took that request.
//
// Requests: POST with the header "authorization: Bearer <PushServerKey>" and a JSON body
// (keys in the order the push service documents); endpoints and key are the deployment settings
// PushSendEndpoint, PushImportEndpoint and PushServerKey (no built-in values). The key never
// reaches the log. A request that fails (no answer, an error status, a setting missing) is logged
// as "Ошибка отправки PUSH " + the reason; a failed send request makes SendPush false, so that the
// window's test button never reports a push that did not go out. A request takes at most 10 s to
// connect and 30 s in all, so a hung push service delays the poller by that much at most.
//
// Errors that go to the caller: the setting that cannot be read (the database is unreachable), and
// an import answer that is not JSON, has no "results" array or an element without a
// "registration_token" (then no send request is made). When the device list cannot be read the
// send is dropped (logged as "Ошибка получения списка устройств: " + the message; false).
//
// Each push's outcome (sent, failed with its reason, skipped and why) goes to PushStatus()
// (NotifyStatus.h).
//
// Thread-safety: all functions are thread-safe. The one HTTP client of the process is used under
// its lock for each request, so the poller and the window's test button never use it at once.

#include <chrono>
#include <optional>
#include <string>

#include "api/uClassServerWaiter.h"

inline constexpr const char* kApnsApplicationId = "com.Kestrova.Waiter";

class TPush {
 public:
  static bool SendPush(const std::string& title, const std::string& body, int empid);

  // The request time-outs (10 s to connect, 30 s in all); tests shorten them.
  static void SetRequestTimeouts(std::chrono::milliseconds aConnect,
                                 std::chrono::milliseconds aTotal);

 private:
  // The send request; std::nullopt when the device list cannot be read.
  static std::optional<TJSONObject> BuildPushMessage(const std::string& title,
                                                     const std::string& body, int empid);
  // APNs tokens (an array of strings) to push-service registration tokens, in order.
  static TJSONObject ImportApnsTokens(const TJSONObject& tokens);
  // Posts `json` (or an empty body) to `url`; the answer's body goes to aAnswer when given (empty
  // when there is none). False when the request failed (logged), true otherwise.
  static bool PostJson(const std::string& url, const TJSONObject* json,
                       std::string* aAnswer = nullptr);
};
