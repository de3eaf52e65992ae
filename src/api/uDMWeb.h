#pragma once
// TDMWeb: the REST frame, a function from an HTTP request to its response, without sockets.
//
// It takes every path under /datasnap and serves the phones' REST dialect: the URL
//   /datasnap/rest/TServerWaiterClass/<method>/<arg1>/<arg2>/...
// calls the catalogue's <method> of that wire class with the arguments converted to the types
// the catalogue declares, and answers {"result":[<value>]}. Sessions (ids "a.b.c", 1200 ms after
// their last activity) travel in the Pragma header ("dssession=...") or the SESSIONID / SID query
// parameter. Every status, header, body and message here is what the phones rely on.
//
// Ownership: the catalogue (and the objects its entries call) is borrowed and must outlive the
// frame.
// Thread-safety: HandleRequest may run on many threads at once. The catalogue is immutable; the
// session table has its own lock; methods are called with no lock around them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/MethodCatalogue.h"
#include "platform/HttpMessage.h"
#include "platform/Mutex.h"
#include "platform/Outcome.h"

using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The frame's sessions. An id names a session until kTimeout has passed since its last activity
// or until it is closed; ended sessions are forgotten, so the table only holds live ones. A
// session never ends while a call that uses it runs: the end of the call is its last activity.
class TSessionStore {
 public:
  explicit TSessionStore(std::chrono::milliseconds aTimeout, TSteadyClock aClock = {});

  // A new session, active now; id "%d.%d.%d". With aEnter, a call that uses it has begun (Leave).
  std::string Open(bool aEnter = false);
  // A call that uses the session begins: marks activity; false when unknown or ended.
  bool Enter(const std::string& aId);
  // That call ends: its end is activity, or with aClose the session is closed. Never throws.
  void Leave(const std::string& aId, bool aClose) noexcept;
  std::size_t Count();  // live sessions
  // Sessions opened within the last minute, without the table's lock (for status readers).
  std::uint64_t OpenedLastMinute() const { return fOpened.lastWindow(); }
  std::chrono::milliseconds Timeout() const { return fTimeout; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct TSession {
    TimePoint lastActivity;
    int calls = 0;  // calls in progress
  };
  TimePoint Now() const;
  void SweepLocked(TimePoint aNow) REQUIRES(fMutex);

  const std::chrono::milliseconds fTimeout;
  const TSteadyClock fClock;
  platform::RecentCount fOpened;

  // State below is protected by fMutex.
  platform::Mutex fMutex;
  std::unordered_map<std::string, TSession> fSessions GUARDED_BY(fMutex);
  // Every activity in time order; an entry whose session was active again later is skipped.
  std::deque<std::pair<TimePoint, std::string>> fActivityLog GUARDED_BY(fMutex);
};

struct TDMWebOptions {
  std::chrono::milliseconds sessionTimeout{1200};
  TSteadyClock clock;  // empty: std::chrono::steady_clock
};

class TDMWeb {
 public:
  explicit TDMWeb(const TMethodCatalogue& aCatalogue, TDMWebOptions aOptions = {});

  platform::http::Response HandleRequest(const platform::http::Request& aRequest);

  TSessionStore& Sessions() { return fSessions; }

 private:
  platform::http::Response Dispatch(const platform::http::Request& aRequest,
                                    const std::vector<std::string_view>& aSegments,
                                    bool& aCloseSession);

  const TMethodCatalogue& fCatalogue;
  TSessionStore fSessions;
};

// The frame's reading of one path segment that contains "%": %XX is one byte, %uXXXX one UTF-16
// code unit, and the bytes are read as UTF-8 (invalid sequences and unpaired surrogates become
// U+FFFD); "+" stays "+"; a "%" that starts no valid escape is dropped.
std::string DecodeSegment(std::string_view aSegment);
