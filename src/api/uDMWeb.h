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
#include <string>
#include <string_view>
#include <vector>

#include "api/FrameSegments.h"  // DecodeSegment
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
  // The same, taking the body: it is freed once its argument has been read from it, so that a
  // large document is not held twice while the method runs.
  platform::http::Response HandleRequest(platform::http::Request&& aRequest);

  // The requests that need no database and are served even when every place is taken (the
  // liveness check): GET of TestConnect.
  static bool NeedsNoDatabase(std::string_view aMethod, std::string_view aTarget);

  TSessionStore& Sessions() { return fSessions; }

 private:
  // aBody: the request's body when the frame may take it, else null.
  platform::http::Response Handle(const platform::http::Request& aRequest, std::string* aBody);
  // The request inside its session: found, opened or refused, left on every path.
  platform::http::Response InSession(const platform::http::Request& aRequest, std::string* aBody,
                                     std::string_view aQuery,
                                     const std::vector<std::string_view>& aSegments);
  // The class, the method, its arguments, the call and the envelope.
  platform::http::Response Dispatch(const platform::http::Request& aRequest, std::string* aBody,
                                    const std::vector<std::string_view>& aSegments,
                                    bool& aCloseSession);

  const TMethodCatalogue& fCatalogue;
  TSessionStore fSessions;
};
