#include "api/uDMWeb.h"

#include <optional>
#include <utility>

#include "api/FrameArguments.h"
#include "api/FrameResponses.h"
#include "api/FrameSegments.h"
#include "api/RequestContext.h"

using namespace frame;
using platform::http::equalsNoCase;
using platform::http::Request;
using platform::http::Response;
using platform::http::trimBlanks;

namespace {

constexpr std::string_view kPathPrefix = "/datasnap";
constexpr const char* kInvalidFormat =
    "Invalid request format. /className/methodName and eventual parameters expected.";

// The request target's path and query string.
struct TTarget {
  std::string_view path, query;
};

TTarget SplitTarget(std::string_view aTarget) {
  const std::size_t q = aTarget.find('?');
  return {aTarget.substr(0, q),
          q == std::string_view::npos ? std::string_view{} : aTarget.substr(q + 1)};
}

// The path's segments behind /datasnap/rest, split before any decoding, or the refusal of a path
// that does not lead there. The first two segments are compared without regard to case; the
// trailing "/" the phones' client puts after the method name and after each argument adds no
// segment.
std::optional<Response> MatchPath(std::string_view aPath, std::vector<std::string_view>& aRest) {
  if (aPath.size() < kPathPrefix.size() ||
      !equalsNoCase(aPath.substr(0, kPathPrefix.size()), kPathPrefix)) {
    return TextResponse(404, "", "Not Found");
  }
  const auto unsupported = [aPath] {
    return TextResponse(501, "",
                        "Specified protocol in request " + std::string(aPath) +
                            " is not supported. Current supported protocols are: rest, json, "
                            "tunnel");
  };
  // The first two segments are looked at where they stand; only the rest is split. The first is
  // the prefix without its "/" when the prefix ends the path or a "/" follows it.
  if (aPath.size() == kPathPrefix.size()) return unsupported();
  if (aPath[kPathPrefix.size()] != '/') return TextResponse(404, "", "Not Found");
  const std::string_view afterFirst = aPath.substr(kPathPrefix.size() + 1);
  const std::size_t second = afterFirst.find('/');
  if (!equalsNoCase(afterFirst.substr(0, second), "rest")) return unsupported();
  aRest.clear();
  if (second == std::string_view::npos) return std::nullopt;
  aRest = Split(afterFirst.substr(second + 1), '/');
  if (aRest.back().empty()) aRest.pop_back();
  return std::nullopt;
}

// The refusal of a verb the frame does not serve.
std::optional<Response> CheckVerb(const std::string& aVerb) {
  if (aVerb == "GET" || aVerb == "POST" || aVerb == "PUT" || aVerb == "DELETE") return std::nullopt;
  std::string text = "Command " + aVerb +
                     " in request is not supported. Accepted commands are: GET, POST, PUT and "
                     "DELETE";
  return TextResponse(501, text, text);
}

// The segment decoded: the segment itself when it has nothing to decode, else aStorage.
std::string_view DecodedView(std::string_view aRaw, std::string& aStorage) {
  if (aRaw.find('%') == std::string_view::npos) return aRaw;
  aStorage = Decoded(aRaw);
  return aStorage;
}

// The session id the request names: a query parameter SESSIONID or SID (in any letter case),
// else the "dssession" entry of the Pragma header; empty when it names none. It is a view into
// the request, or into aStorage when it had to be decoded.
std::string_view RequestedSessionId(const Request& aRequest, std::string_view aQuery,
                                    std::string& aStorage) {
  if (!aQuery.empty()) {
    for (std::string_view pair : Split(aQuery, '&')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = pair.substr(0, eq);
      if (equalsNoCase(name, "SESSIONID") || equalsNoCase(name, "SID")) {
        return DecodedView(pair.substr(eq + 1), aStorage);
      }
    }
  }
  // The entries of every Pragma header in turn, as if they were joined by ", ".
  for (const platform::http::Header& header : aRequest.headers) {
    if (!equalsNoCase(header.name, "Pragma")) continue;
    std::string_view rest = header.value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      std::string_view entry = trimBlanks(rest.substr(0, comma));
      const std::size_t eq = entry.find('=');
      if (eq != std::string_view::npos &&
          equalsNoCase(trimBlanks(entry.substr(0, eq)), "dssession")) {
        return trimBlanks(entry.substr(eq + 1));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return {};
}

// The name of the method a verb calls: the segment itself for GET, with the prefix "update" for
// POST, "accept" for PUT and "cancel" for DELETE; a quoted name is called as it stands under any
// verb.
std::string MethodNameByVerb(const std::string& aVerb, const std::string& aSegment) {
  if (aSegment[0] == '"' || aSegment[0] == '\'') {
    std::string name = aSegment.substr(1);
    if (!name.empty() && name.back() == aSegment[0]) name.pop_back();
    return name;
  }
  if (aVerb == "POST") return "update" + aSegment;
  if (aVerb == "PUT") return "accept" + aSegment;
  if (aVerb == "DELETE") return "cancel" + aSegment;
  return aSegment;
}

}  // namespace

TDMWeb::TDMWeb(const TMethodCatalogue& aCatalogue, TDMWebOptions aOptions)
    : fCatalogue(aCatalogue), fSessions(aOptions.sessionTimeout, std::move(aOptions.clock)) {}

Response TDMWeb::HandleRequest(const Request& aRequest) { return Handle(aRequest, nullptr); }

Response TDMWeb::HandleRequest(Request&& aRequest) { return Handle(aRequest, &aRequest.body); }

bool TDMWeb::NeedsNoDatabase(std::string_view aMethod, std::string_view aTarget) {
  if (aMethod != "GET") return false;
  std::vector<std::string_view> segments;
  if (MatchPath(SplitTarget(aTarget).path, segments)) return false;
  return segments.size() == 2 && segments[0] == kServerWaiterClass && segments[1] == "TestConnect";
}

Response TDMWeb::Handle(const Request& aRequest, std::string* aBody) {
  try {
    const TTarget target = SplitTarget(aRequest.target);
    std::vector<std::string_view> segments;
    if (auto refused = MatchPath(target.path, segments)) return std::move(*refused);
    if (auto refused = CheckVerb(aRequest.method)) return std::move(*refused);
    return InSession(aRequest, aBody, target.query, segments);
  } catch (const std::exception& e) {
    return ErrorResponse(e.what());
  }
}

Response TDMWeb::InSession(const Request& aRequest, std::string* aBody, std::string_view aQuery,
                           const std::vector<std::string_view>& aSegments) {
  // Found or opened before any call; a named session that is unknown or ended calls nothing.
  std::string storage;
  std::string_view sessionId = RequestedSessionId(aRequest, aQuery, storage);
  const bool newSession = sessionId.empty();
  if (newSession) {
    storage = fSessions.Open(true);
    sessionId = storage;
  }
  const TSessionStore::TKey key = TSessionStore::KeyOf(sessionId);
  if (!newSession && !fSessions.Enter(key)) return SessionExpiredResponse();
  // The end of the call is the session's last activity, or it closes the session; on every path.
  struct TLeave {
    TSessionStore& store;
    TSessionStore::TKey key;
    bool close = false;
    ~TLeave() { store.Leave(key, close); }
  } leave{fSessions, key};

  Response response;
  if (!aSegments.empty() && equalsNoCase(aSegments[0], "CloseSession")) {
    leave.close = true;
    response = JsonResponse(200, "{\"result\":[true]}");
  } else {
    response = Dispatch(aRequest, aBody, aSegments, leave.close);
  }
  if (newSession) {
    std::string pragma;
    pragma.reserve(64);
    pragma.append("dssession=").append(sessionId).append(",dssessionexpires=");
    pragma.append(std::to_string(fSessions.Timeout().count()));
    response.headers.push_back({"Pragma", std::move(pragma)});
  }
  return response;
}

Response TDMWeb::Dispatch(const Request& aRequest, std::string* aBody,
                          const std::vector<std::string_view>& aSegments, bool& aCloseSession) {
  // The class and the method.
  if (aSegments.size() < 2) return ErrorResponse(kInvalidFormat);
  std::string decodedClass;
  const std::string_view className = DecodedView(aSegments[0], decodedClass);
  const std::string methodSegment = Decoded(aSegments[1]);
  if (className.empty() || methodSegment.empty()) return ErrorResponse(kInvalidFormat);
  const std::string methodName = MethodNameByVerb(aRequest.method, methodSegment);
  // Only the errors name it.
  const auto qualified = [&] {
    std::string name(className);
    name += '.';
    name += methodName;
    return name;
  };
  const TMethodEntry* entry = fCatalogue.find(className, methodName);
  if (entry == nullptr) {
    return ErrorResponse(qualified() + " method not found in the server method list");
  }

  // The arguments.
  std::vector<TArgValue> values;
  try {
    values = ConvertArguments(entry->args, className, methodName,
                              std::vector<std::string_view>(aSegments.begin() + 2, aSegments.end()),
                              aRequest, aBody);
  } catch (const TFrameError& e) {
    return ErrorResponse(e.what());
  }

  // The call, on this thread, with the request's own session mark and source address.
  TMethodResult result;
  {
    TRequestContext::Scope scope(aRequest.peer);
    try {
      result = entry->invoke(values);
    } catch (const std::exception& e) {
      aCloseSession = scope.context().closeSession();
      return ErrorResponse(e.what());
    } catch (...) {
      aCloseSession = scope.context().closeSession();
      return ErrorResponse("Unknown exception in " + qualified());
    }
    aCloseSession = scope.context().closeSession();
  }

  // The envelope.
  return ResultResponse(aRequest.method == "PUT" ? 201 : 200, std::move(result));
}
