#pragma once
// TPush: push notifications to the waiters' phones through the push service, and the device
// registry they are sent to (t_waiter_devices, filled by the REST method SetToken).
//
// Two ways, chosen by the deployment settings:
//   - the service account way, when PushServiceAccountFile is set (PushServerKey is then not used:
//     ModeNotice() says so when both are set);
//   - the server-key way otherwise: the send request with "registration_ids" that a relay
//     speaking the older protocol still takes.
//
// SendPush sends nothing (false) while local notifications are on (utils.h) or before the
// poller's first cycle is over (FirstPollDone). Otherwise it reads the devices (every device for
// empid -1, else that employee's) and converts the iOS (APNs) tokens through the import endpoint.
//
// The server-key way posts one send request with the Android tokens followed by the converted
// ones; true when the push service took it. Requests: POST with "authorization: Bearer
// <PushServerKey>" and a JSON body (keys in the order the push service documents) to
// PushSendEndpoint and PushImportEndpoint. A request that fails (no answer, an error status, a
// setting missing) is logged as "Ошибка отправки PUSH " + the reason and makes SendPush false.
// Both ways read the devices with one function (ReadDevices, PushClient.h) and convert the iOS
// tokens through one import request and answer reader.
// Errors that go to the caller (TPushError): an import answer that is not JSON, has no "results"
// array or an element without a "registration_token" (then no send request is made).
//
// The service account way (PushV1.cpp) signs an assertion with the key file's private key
// (PushServiceAccount.h) and exchanges it at the token endpoint (PushTokenEndpoint, else the key
// file's "token_uri") for an access token, kept in memory and renewed a few minutes before it
// expires, or once per push when a request answers 401. It sends one message per device
// ({"message":{"token","notification":{"title","body"}}}) to PushSendEndpoint, else
// https://fcm.googleapis.com/v1/projects/<project_id>/messages:send: first to the Android
// devices, then the import (bearer token and "access_token_auth: true") and the converted iOS
// tokens. One failure touches only what it concerns: a failed import drops the iOS devices of this
// push, a rejected message only its device (both logged with the device id); a device whose token
// the service calls gone (404 UNREGISTERED, or 400 INVALID_ARGUMENT about the token) loses its
// row of t_waiter_devices, logged with its device id. A request that gets no answer at all ends
// the push (the rest would wait as long each). A token request that fails is logged with its
// status and the service's error text and ends the push. True only when every message was taken.
//
// Both ways: the requests go through the process's one HTTP client (one kept-alive connection
// per host, HTTP/2 over TLS where offered) under its lock; a request takes at most 10 s to
// connect and 30 s in all. No key, private key or access token reaches the log or an error text.
// When the device list cannot be read the push is dropped (logged as "Ошибка получения списка
// устройств: " + the message; false). The setting that cannot be read (the database is
// unreachable) goes to the caller.
//
// QueuePush is the poller's way in: it drops the push before the poller's first cycle is over
// and hands it to the sender thread (PushSender.h) otherwise, so the poller never waits for the
// push service.
//
// Each push's outcome (sent, failed with its reason, skipped and why) goes to PushStatus()
// (NotifyStatus.h).
//
// Thread-safety: all functions are thread-safe.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/JsonWire.h"
#include "data/Classes.MySql.Query.h"
#include "notify/PushError.h"

class TPushReport;
struct TDevice;
struct TDevices;

inline constexpr const char* kApnsApplicationId = "com.Kestrova.Waiter";

class TPush {
 public:
  static bool SendPush(const std::string& title, const std::string& body, int empid);
  static void QueuePush(const std::string& title, const std::string& body, int empid);

  // The window's line for the settings in force, once at start-up: empty unless both a service
  // account file and a server key are set.
  static std::string ModeNotice();

  // The request time-outs (10 s to connect, 30 s in all); tests shorten them.
  static void SetRequestTimeouts(std::chrono::milliseconds aConnect,
                                 std::chrono::milliseconds aTotal);
  // Drops the access token and the loaded key, so that the next push starts afresh; for tests.
  static void ForgetServiceAccount();

 private:
  // Each way sends to the devices read for the push; a failure is recorded on aReport
  // (PushClient.h), the one record of what went wrong.
  // The service account way (PushV1.cpp).
  static void SendPushV1(const std::string& title, const std::string& body,
                         const TDevices& aDevices, TPushReport& aReport);
  // The server-key way: the send request. Throws TPushError for an import answer it cannot use.
  static TJSONObject BuildPushMessage(const std::string& title, const std::string& body,
                                      const TDevices& aDevices, TPushReport& aReport);
  // The iOS devices' APNs tokens to push-service registration tokens, in the answer's order.
  static std::vector<std::string> ImportApnsTokens(const std::vector<TDevice>& aIos,
                                                   TPushReport& aReport);
  // Posts `json` (or an empty body) to `url` and gives the answer's body ("" when there is none);
  // a request that fails is logged and recorded on aReport.
  static std::string PostJson(const std::string& url, const TJSONObject* json,
                              TPushReport& aReport);
};
