#pragma once
// The push sender's one HTTP client with what the service account way keeps between pushes.
// Private to src/notify/ (Classes.Push.cpp, PushV1.cpp).

#include <chrono>
#include <memory>
#include <string>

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

// Notes why the push this thread is making failed (a text of the sender's own, without a key,
// a token or a device's token), for the push's status record (NotifyStatus.h).
void NotePushFailure(const std::string& aReason);
