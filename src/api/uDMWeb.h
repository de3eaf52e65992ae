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
// session store locks one shard of its table at a time; methods are called with no lock around
// them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/MethodCatalogue.h"
#include "api/SessionStore.h"
#include "platform/HttpMessage.h"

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
