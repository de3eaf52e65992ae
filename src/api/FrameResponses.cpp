#include "api/FrameResponses.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api/JsonWire.h"

using platform::http::Response;

namespace {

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

}  // namespace

namespace frame {

Response JsonResponse(int aStatus, std::string aBody) {
  Response response;
  response.status = aStatus;
  response.headers.reserve(2);  // room for the Pragma of a new session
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

Response ResultResponse(int aStatus, TMethodResult aResult) {
  if (auto* wire = std::get_if<TWireObject>(&aResult)) {
    // The envelope around the text in one pass: a list of a thousand entries is most of a
    // megabyte, which insert-then-append would move once and may copy twice more as it grows.
    constexpr std::string_view kHead = "{\"result\":[", kTail = "]}";
    std::string& text = wire->text;
    std::string body;
    if (text.capacity() >= text.size() + kHead.size() + kTail.size()) {
      body = std::move(text);
      body.insert(0, kHead);  // in place: one move, no new allocation
    } else {
      body.reserve(kHead.size() + text.size() + kTail.size());
      body.append(kHead).append(text);
      std::string().swap(text);
    }
    body.append(kTail);
    return JsonResponse(aStatus, std::move(body));
  }
  // A result of its own size (a value, no text or object) is copied into the body and gone.
  if (!std::holds_alternative<std::string>(aResult) &&
      !std::holds_alternative<TJSONObject>(aResult)) {
    return JsonResponse(aStatus, ResultBody(aResult));
  }
  auto owned = std::make_shared<const TMethodResult>(std::move(aResult));
  Response response = JsonResponse(aStatus, ResultBody(*owned));
  response.releaseAfterSend = std::move(owned);
  return response;
}

}  // namespace frame
