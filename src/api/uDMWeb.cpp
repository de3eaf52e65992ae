#include "api/uDMWeb.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include "api/JsonWire.h"
#include "api/RequestContext.h"
#include "platform/SecureRandom.h"
#include "platform/Utf8.h"

using platform::http::equalsNoCase;
using platform::http::Request;
using platform::http::Response;

namespace {

constexpr std::string_view kPathPrefix = "/datasnap";
constexpr std::uint32_t kSessionNumberBound = 1000000;
// A request body is one argument value (or the "_parameters" list of them); deeper is refused.
constexpr int kMaxBodyDepth = 64;

class TFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<std::string_view> Split(std::string_view aText, char aSeparator) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = aText.find(aSeparator, begin);
    if (end == std::string_view::npos) {
      parts.push_back(aText.substr(begin));
      return parts;
    }
    parts.push_back(aText.substr(begin, end - begin));
    begin = end + 1;
  }
}

std::string_view Trim(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  return aText;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --- responses ---

Response JsonResponse(int aStatus, std::string aBody) {
  Response response;
  response.status = aStatus;
  response.headers.push_back({"Content-Type", "application/json"});
  response.body = std::move(aBody);
  return response;
}

Response TextResponse(int aStatus, std::string aReason, std::string aBody) {
  Response response;
  response.status = aStatus;
  response.reason = std::move(aReason);
  response.headers.push_back({"Content-Type", "text/plain"});
  response.body = std::move(aBody);
  return response;
}

Response ErrorResponse(std::string_view aMessage) {
  std::string body = "{\"error\":";
  AppendWireString(body, aMessage);
  body += "}";
  return JsonResponse(500, std::move(body));
}

Response SessionExpiredResponse() {
  Response response = JsonResponse(
      403,
      "{\"SessionExpired\":\"The specified session has expired due to inactivity or was an "
      "invalid Session ID\"}");
  response.reason = "Session has expired";
  return response;
}

std::string ResultBody(const TMethodResult& aResult) {
  std::string body = "{\"result\":[";
  struct {
    std::string& out;
    void operator()(const TNoResult&) const {}
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(const std::string& aValue) const { AppendWireString(out, aValue); }
    void operator()(std::int32_t aValue) const { out += std::to_string(aValue); }
    void operator()(bool aValue) const { out += aValue ? "true" : "false"; }
    void operator()(const TJSONObject& aValue) const { AppendWireJson(out, aValue); }
    void operator()(const TWireObject& aValue) const { out += aValue.text; }
  } writer{body};
  std::visit(writer, aResult);
  body += "]}";
  return body;
}

// --- arguments ---

std::string Quoted(std::string_view aText) {
  constexpr std::size_t kShown = 64;  // an argument may be a whole document
  std::string text = "'";
  if (aText.size() > kShown) {
    text.append(aText.substr(0, kShown));
    text += "...";
  } else {
    text.append(aText);
  }
  return text + "'";
}

std::int32_t IntegerFromText(std::string_view aText) {
  if (equalsNoCase(aText, "true")) return 1;
  if (equalsNoCase(aText, "false")) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (!aText.empty() && (aText[0] == '+' || aText[0] == '-')) {
    negative = aText[0] == '-';
    i = 1;
  }
  if (i == aText.size()) throw TFrameError(Quoted(aText) + " is not a valid integer value");
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c < '0' || c > '9') throw TFrameError(Quoted(aText) + " is not a valid integer value");
    if (!overflow) {
      magnitude = magnitude * 10 + (c - '0');
      overflow = magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (overflow || value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    throw TFrameError(Quoted(aText) + " is out of the Integer range (-2147483648 to 2147483647)");
  }
  return static_cast<std::int32_t>(value);
}

TArgValue NullArgument(TArgKind aKind) {
  return aKind == TArgKind::Integer ? TArgValue{std::int32_t{0}} : TArgValue{std::string()};
}

TArgValue ArgumentFromSegment(TArgKind aKind, std::string_view aRaw) {
  if (aRaw == "null") return NullArgument(aKind);
  std::string text =
      aRaw.find('%') == std::string_view::npos ? std::string(aRaw) : DecodeSegment(aRaw);
  if (aKind == TArgKind::String) return text;
  return IntegerFromText(text);
}

TArgValue ArgumentFromJson(TArgKind aKind, const nlohmann::ordered_json& aValue) {
  if (aValue.is_null()) return NullArgument(aKind);
  if (aKind == TArgKind::String) {
    return aValue.is_string() ? aValue.get<std::string>() : aValue.dump();
  }
  if (aValue.is_boolean()) return std::int32_t{aValue.get<bool>() ? 1 : 0};
  if (aValue.is_string()) return IntegerFromText(aValue.get_ref<const std::string&>());
  if (aValue.is_number_integer() || aValue.is_number_unsigned() || aValue.is_number_float()) {
    const std::string text = aValue.dump();
    if (aValue.is_number_float()) {
      const double v = aValue.get<double>();
      if (std::trunc(v) != v) throw TFrameError(Quoted(text) + " is not a valid integer value");
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        throw TFrameError(Quoted(text) +
                          " is out of the Integer range (-2147483648 to 2147483647)");
      }
      return static_cast<std::int32_t>(v);
    }
    return IntegerFromText(text);
  }
  throw TFrameError(Quoted(aValue.dump()) + " is not a valid integer value");
}

std::string RequestedSessionId(const Request& aRequest, std::string_view aQuery) {
  if (!aQuery.empty()) {
    for (std::string_view pair : Split(aQuery, '&')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = pair.substr(0, eq);
      if (equalsNoCase(name, "SESSIONID") || equalsNoCase(name, "SID")) {
        const std::string_view value = pair.substr(eq + 1);
        return value.find('%') == std::string_view::npos ? std::string(value)
                                                         : DecodeSegment(value);
      }
    }
  }
  const std::string pragma = aRequest.header("Pragma");
  for (std::string_view entry : Split(pragma, ',')) {
    entry = Trim(entry);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (equalsNoCase(Trim(entry.substr(0, eq)), "dssession")) {
      return std::string(Trim(entry.substr(eq + 1)));
    }
  }
  return {};
}

}  // namespace

// --- segments ---

std::string DecodeSegment(std::string_view aSegment) {
  std::string bytes;
  bytes.reserve(aSegment.size());
  std::u16string units;  // consecutive %uXXXX escapes, joined so that surrogate pairs meet
  const auto flushUnits = [&] {
    for (std::size_t k = 0; k < units.size(); ++k) {
      const char16_t unit = units[k];
      char32_t cp = unit;
      if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
          units[k + 1] <= 0xDFFF) {
        cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[k + 1]} - 0xDC00);
        ++k;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        cp = 0xFFFD;
      }
      platform::utf8::append(bytes, cp);
    }
    units.clear();
  };
  const std::size_t n = aSegment.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = aSegment[i];
    if (c == '%') {
      if (i + 5 < n && aSegment[i + 1] == 'u' && HexValue(aSegment[i + 2]) >= 0 &&
          HexValue(aSegment[i + 3]) >= 0 && HexValue(aSegment[i + 4]) >= 0 &&
          HexValue(aSegment[i + 5]) >= 0) {
        units.push_back(static_cast<char16_t>(
            (HexValue(aSegment[i + 2]) << 12) | (HexValue(aSegment[i + 3]) << 8) |
            (HexValue(aSegment[i + 4]) << 4) | HexValue(aSegment[i + 5])));
        i += 6;
        continue;
      }
      flushUnits();
      if (i + 2 < n && HexValue(aSegment[i + 1]) >= 0 && HexValue(aSegment[i + 2]) >= 0) {
        bytes.push_back(
            static_cast<char>((HexValue(aSegment[i + 1]) << 4) | HexValue(aSegment[i + 2])));
        i += 3;
      } else {
        ++i;  // a malformed escape: the percent sign is dropped
      }
      continue;
    }
    flushUnits();
    bytes.push_back(c);
    ++i;
  }
  flushUnits();
  // Each byte that starts no UTF-8 sequence becomes U+FFFD.
  return platform::utf8::sanitize(bytes, platform::utf8::kReplacementCharacter,
                                  platform::utf8::Replace::eachByte);
}

// --- sessions ---

TSessionStore::TSessionStore(std::chrono::milliseconds aTimeout, TSteadyClock aClock)
    : fTimeout(aTimeout), fClock(std::move(aClock)) {}

TSessionStore::TimePoint TSessionStore::Now() const {
  return fClock ? fClock() : std::chrono::steady_clock::now();
}

void TSessionStore::SweepLocked(TimePoint aNow) {
  while (!fActivityLog.empty() && aNow - fActivityLog.front().first >= fTimeout) {
    const auto& [when, id] = fActivityLog.front();
    const auto it = fSessions.find(id);
    // A session in a running call stays; the call's end logs its activity again.
    if (it != fSessions.end() && it->second.lastActivity <= when && it->second.calls == 0) {
      fSessions.erase(it);
    }
    fActivityLog.pop_front();
  }
}

std::string TSessionStore::Open(bool aEnter) {
  const TimePoint now = Now();
  platform::MutexLock lock(fMutex);
  SweepLocked(now);
  std::string id;
  do {
    id = std::to_string(platform::secureRandomBelow(kSessionNumberBound)) + "." +
         std::to_string(platform::secureRandomBelow(kSessionNumberBound)) + "." +
         std::to_string(platform::secureRandomBelow(kSessionNumberBound));
  } while (fSessions.count(id) != 0);
  fSessions.emplace(id, TSession{now, aEnter ? 1 : 0});
  fActivityLog.emplace_back(now, id);
  fOpened.add();
  return id;
}

bool TSessionStore::Enter(const std::string& aId) {
  const TimePoint now = Now();
  platform::MutexLock lock(fMutex);
  SweepLocked(now);
  const auto it = fSessions.find(aId);
  if (it == fSessions.end()) return false;
  it->second.lastActivity = now;
  ++it->second.calls;
  fActivityLog.emplace_back(now, aId);
  return true;
}

void TSessionStore::Leave(const std::string& aId, bool aClose) noexcept {
  platform::MutexLock lock(fMutex);
  const auto it = fSessions.find(aId);
  if (it == fSessions.end()) return;  // closed meanwhile by another request
  try {
    if (!aClose) {
      const TimePoint now = Now();
      fActivityLog.emplace_back(now, aId);
      it->second.lastActivity = now;
      --it->second.calls;
      return;
    }
  } catch (...) {
    // No clock or no memory: the session ends now rather than never.
  }
  fSessions.erase(it);
}

std::size_t TSessionStore::Count() {
  const TimePoint now = Now();
  platform::MutexLock lock(fMutex);
  SweepLocked(now);
  return fSessions.size();
}

// --- the frame ---

TDMWeb::TDMWeb(const TMethodCatalogue& aCatalogue, TDMWebOptions aOptions)
    : fCatalogue(aCatalogue), fSessions(aOptions.sessionTimeout, std::move(aOptions.clock)) {}

Response TDMWeb::HandleRequest(const Request& aRequest) {
  try {
    const std::string_view target = aRequest.target;
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query =
        q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);

    // 1. Path: /datasnap/rest, both segments without regard to case.
    if (path.size() < kPathPrefix.size() ||
        !equalsNoCase(path.substr(0, kPathPrefix.size()), kPathPrefix)) {
      return TextResponse(404, "", "Not Found");
    }
    // 2. Segments, split before any decoding; the trailing "/" the phones' client puts after the
    // method name and after each argument adds no segment.
    std::vector<std::string_view> segments = Split(path.substr(1), '/');
    if (segments.size() > 1 && segments.back().empty()) segments.pop_back();
    if (!equalsNoCase(segments[0], "datasnap")) return TextResponse(404, "", "Not Found");
    if (segments.size() < 2 || !equalsNoCase(segments[1], "rest")) {
      return TextResponse(501, "",
                          "Specified protocol in request " + std::string(path) +
                              " is not supported. Current supported protocols are: rest, "
                              "json, tunnel");
    }
    // 3. Verb.
    const std::string& verb = aRequest.method;
    if (verb != "GET" && verb != "POST" && verb != "PUT" && verb != "DELETE") {
      std::string text = "Command " + verb +
                         " in request is not supported. Accepted commands are: GET, POST, PUT "
                         "and DELETE";
      return TextResponse(501, text, text);
    }
    // 7. Session, before any call.
    std::string sessionId = RequestedSessionId(aRequest, query);
    const bool newSession = sessionId.empty();
    if (newSession) {
      sessionId = fSessions.Open(true);
    } else if (!fSessions.Enter(sessionId)) {
      return SessionExpiredResponse();
    }
    // The end of the call is the session's last activity, or it closes the session; on every path.
    struct TLeave {
      TSessionStore& store;
      const std::string& id;
      bool close = false;
      ~TLeave() { store.Leave(id, close); }
    } leave{fSessions, sessionId};

    const std::vector<std::string_view> rest(segments.begin() + 2, segments.end());
    Response response;
    if (!rest.empty() && equalsNoCase(rest[0], "CloseSession")) {
      leave.close = true;
      response = JsonResponse(200, "{\"result\":[true]}");
    } else {
      response = Dispatch(aRequest, rest, leave.close);
    }
    if (newSession) {
      response.headers.push_back({"Pragma", "dssession=" + sessionId + ",dssessionexpires=" +
                                                std::to_string(fSessions.Timeout().count())});
    }
    return response;
  } catch (const std::exception& e) {
    return ErrorResponse(e.what());
  }
}

Response TDMWeb::Dispatch(const Request& aRequest, const std::vector<std::string_view>& aSegments,
                          bool& aCloseSession) {
  static constexpr const char* kInvalidFormat =
      "Invalid request format. /className/methodName and eventual parameters expected.";
  const auto decoded = [](std::string_view aRaw) {
    return aRaw.find('%') == std::string_view::npos ? std::string(aRaw) : DecodeSegment(aRaw);
  };
  if (aSegments.size() < 2) return ErrorResponse(kInvalidFormat);
  const std::string className = decoded(aSegments[0]);
  const std::string methodSegment = decoded(aSegments[1]);
  if (className.empty() || methodSegment.empty()) return ErrorResponse(kInvalidFormat);

  // 3. The method name by verb; a quoted name is called as it stands under any verb.
  const std::string& verb = aRequest.method;
  std::string methodName;
  if (methodSegment[0] == '"' || methodSegment[0] == '\'') {
    methodName = methodSegment.substr(1);
    if (!methodName.empty() && methodName.back() == methodSegment[0]) methodName.pop_back();
  } else if (verb == "POST") {
    methodName = "update" + methodSegment;
  } else if (verb == "PUT") {
    methodName = "accept" + methodSegment;
  } else if (verb == "DELETE") {
    methodName = "cancel" + methodSegment;
  } else {
    methodName = methodSegment;
  }
  const std::string qualified = className + "." + methodName;
  const TMethodEntry* entry = fCatalogue.find(className, methodName);
  if (entry == nullptr) {
    return ErrorResponse(qualified + " method not found in the server method list");
  }

  // 4. Arguments in their declared order: segments, then the body, then nulls.
  const std::vector<TArgKind>& kinds = entry->args;
  const std::size_t given = aSegments.size() - 2;
  if (given > kinds.size()) {
    return ErrorResponse("Server method " + qualified + " consumed only " +
                         std::to_string(kinds.size()) + " input parameters out of " +
                         std::to_string(given) +
                         ". Either call with more parameters or change method definition.");
  }
  std::vector<TArgValue> values;
  values.reserve(kinds.size());
  try {
    for (std::size_t i = 0; i < given; ++i) {
      values.push_back(ArgumentFromSegment(kinds[i], aSegments[i + 2]));
    }
    const bool hasBody = (verb == "POST" || verb == "PUT") && !aRequest.body.empty();
    if (values.size() < kinds.size() && hasBody) {
      // Nesting is bounded: reading a value back as text recurses once per level.
      const auto body = nlohmann::ordered_json::parse(
          aRequest.body,
          [](int aDepth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
            if (aDepth > kMaxBodyDepth) {
              throw TFrameError("Message content is nested deeper than " +
                                std::to_string(kMaxBodyDepth) + " levels.");
            }
            return true;
          },
          false);
      if (body.is_discarded()) return ErrorResponse("Message content is not a valid JSON value.");
      const auto parameters =
          body.is_object() && body.size() == 1 ? body.find("_parameters") : body.end();
      if (parameters != body.end() && parameters->is_array()) {
        for (const auto& element : *parameters) {
          if (values.size() == kinds.size()) break;
          values.push_back(ArgumentFromJson(kinds[values.size()], element));
        }
      } else {
        values.push_back(ArgumentFromJson(kinds[values.size()], body));
      }
    }
    while (values.size() < kinds.size()) values.push_back(NullArgument(kinds[values.size()]));
  } catch (const TFrameError& e) {
    return ErrorResponse(e.what());
  }

  // 5. The call, on this thread, with the request's own session mark.
  TRequestContext::Scope scope;
  TMethodResult result;
  try {
    result = entry->invoke(values);
  } catch (const std::exception& e) {
    aCloseSession = scope.context().closeSession();
    return ErrorResponse(e.what());
  } catch (...) {
    aCloseSession = scope.context().closeSession();
    return ErrorResponse("Unknown exception in " + qualified);
  }
  aCloseSession = scope.context().closeSession();

  // 6. The envelope. A list answer is wire text already: it becomes the body in place.
  if (auto* wire = std::get_if<TWireObject>(&result)) {
    std::string body = std::move(wire->text);
    body.insert(0, "{\"result\":[");
    body += "]}";
    return JsonResponse(verb == "PUT" ? 201 : 200, std::move(body));
  }
  // The result (an object tree) is freed once the answer is on its way.
  auto owned = std::make_shared<const TMethodResult>(std::move(result));
  Response response = JsonResponse(verb == "PUT" ? 201 : 200, ResultBody(*owned));
  response.releaseAfterSend = std::move(owned);
  return response;
}
