#pragma once
// The status page for the restaurant's admin, on the REST service's port beside /datasnap:
//   GET /status       a small HTML page, everything inline (style, script, the pairing code as a
//                     PNG data URL drawn from the matrix the window draws); its script reads
//                     /status.json every kRefreshSeconds without reloading and says plainly when
//                     the service stops answering;
//   GET /status.json  the same facts as JSON, with these keys in this order (times as ISO 8601
//                     UTC texts, null for never or unknown):
//       version, now, runningSince,
//       pairing {payload, image}, network {address, restPort, socketPort},
//       phones {socketConnected, restSessionsLastMinute}, queue {length},
//       poller {lastCycleAt, outcome "ok"/"error", rows, error},
//       database {reachable, lastContactAt, lastErrorAt, lastError},
//       push {way "none"/"serverKey"/"serviceAccount", lastAt, lastOutcome "sent"/"failed"/
//             "skipped", lastDetail}.
// Any other path, any verb but GET (and HEAD), and both paths when the deployment setting
// StatusPage is 0, are not served here (Serve returns nothing; the REST frame then answers its 404
// as before).
//
// The facts (TStatusFacts) come from a source function, called once per request on the request's
// thread. The host session's source reads only records that the services keep for status readers
// (atomics, and small locks held only to copy a few fields), so a status request never waits for
// a lock that a phone's request waits for, nor for the database.
//
// Nothing secret is on either page: the facts carry no password, key, token, device token, PIN or
// employee name; texts of failures come from records whose writers keep them free of those.
//
// Thread-safety: Serve may run on many threads at once; the source must allow that.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpMessage.h"

struct TStatusFacts {
  std::string version;
  std::int64_t now = 0;  // wall-clock ms since the epoch, like every time below (0: never)
  std::int64_t runningSince = 0;

  std::string pairingPayload;   // "" before the first code was built
  std::string pairingImageUrl;  // "data:image/png;base64,...", "" likewise

  std::string address;  // this machine's first IPv4 address, "" when none
  std::uint16_t restPort = 0;
  std::uint16_t socketPort = 0;  // 0: the socket channel does not listen

  std::uint64_t socketPhones = 0;
  std::uint64_t restSessionsLastMinute = 0;
  std::uint64_t queueLength = 0;

  std::int64_t pollerCycleAt = 0;
  bool pollerOk = false;
  std::uint64_t pollerRows = 0;
  std::string pollerError;

  std::int64_t databaseContactAt = 0;  // last success
  std::int64_t databaseErrorAt = 0;    // last failure
  std::string databaseError;

  std::string pushWay;  // "none", "serverKey", ...
  std::int64_t pushAt = 0;
  std::string pushOutcome;  // "sent", "failed", "skipped" ("" before the first push)
  std::string pushDetail;
};

using TStatusSource = std::function<TStatusFacts()>;

class TStatusPage {
 public:
  static constexpr int kRefreshSeconds = 3;

  // aEnabled: the deployment setting StatusPage.
  TStatusPage(TStatusSource aSource, bool aEnabled);

  // The answer for /status or /status.json; nothing for every other request.
  std::optional<platform::http::Response> Serve(const platform::http::Request& aRequest) const;
  // Whether Serve answers a request of this verb and target (it needs no database).
  bool Serves(std::string_view aMethod, std::string_view aTarget) const;

 private:
  TStatusSource fSource;
  bool fEnabled;
};

// The two bodies, for tests.
std::string StatusJson(const TStatusFacts& aFacts);
std::string StatusHtml(const TStatusFacts& aFacts);
