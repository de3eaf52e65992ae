#pragma once
// The push sender's one HTTP client with what the service account way keeps between pushes.
// Private to src/notify/ (Classes.Push.cpp, PushV1.cpp).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/JsonWire.h"
#include "notify/PushServiceAccount.h"
#include "platform/LockGuarded.h"
#include "platform/WebClient.h"

// RESTClient1: the process's one HTTP client for the push service, with its request time-outs,
// the loaded service account key (of keyPath) and the access token obtained from it (at
// tokenEndpoint). Each push holds the lock for all its requests.
struct TPushClient {
  platform::webclient::Client client;
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds totalTimeout{30000};

  std::string keyPath;
  std::string tokenEndpoint;
  std::unique_ptr<TServiceAccountKey> key;
  TAccessToken token;
};

platform::LockGuarded<TPushClient>& RESTClient1();

// A request body as the push service takes it: compact, with malformed UTF-8 replaced instead of
// thrown.
inline std::string PushJsonText(const TJSONObject& aJson) {
  return aJson.dump(-1, ' ', false, TJSONObject::error_handler_t::replace);
}

// What one push reports. Every step that fails, or that leaves a device out, records why (a text
// of the sender's own, without a key, an access token or a device's token; the latest one is
// kept for the push's status record, NotifyStatus.h); the push was sent only when nothing was
// recorded. Owned by the push; used by its thread only.
class TPushReport {
 public:
  void Fail(const std::string& aReason) noexcept;
  bool Failed() const { return fFailed; }
  const std::string& Reason() const { return fReason; }

 private:
  bool fFailed = false;
  std::string fReason;
};

// One registered phone; `id` stays empty where the statement reads no deviceId.
struct TDevice {
  std::string id;
  std::string token;
};

// The devices of one push by platform, each in the order read; rows of any other platform are
// left out.
struct TDevices {
  std::vector<TDevice> android;
  std::vector<TDevice> ios;
};

// The devices that aStatement reads ("where empid=<empid>" appended unless empid is -1: employee
// 0, an order without employee, gets its own devices only), on the calling thread's ring
// connection, which stays open. std::nullopt when the list cannot be read: then logged as
// "Ошибка получения списка устройств: " + the message and recorded on aReport.
std::optional<TDevices> ReadDevices(const char* aStatement, int empid, TPushReport& aReport);

// The APNs token import, both ways: the request body for the iOS devices' tokens, and the
// answer's "results" in the answer's order. ReadImportAnswer throws TPushError when the answer is
// not JSON or has no "results" array; an element's missing fields are left empty.
struct TImportedToken {
  std::string apnsToken;
  std::string registrationToken;
  std::string status;
};
std::string ImportRequestBody(const std::vector<TDevice>& aIos);
std::vector<TImportedToken> ReadImportAnswer(const std::string& aBody);
