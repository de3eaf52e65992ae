#pragma once
// The frame's responses: the JSON envelope of a result, the error replies and the plain-text
// refusals, with the statuses, reasons and texts the phones rely on.
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>

#include "api/MethodCatalogue.h"
#include "platform/HttpMessage.h"

namespace frame {

platform::http::Response JsonResponse(int aStatus, std::string aBody);
platform::http::Response TextResponse(int aStatus, std::string aReason, std::string aBody);
// Status 500 and {"error":"<message>"}.
platform::http::Response ErrorResponse(std::string_view aMessage);
// Status 403 "Session has expired" and its {"SessionExpired":...} body.
platform::http::Response SessionExpiredResponse();
// {"result":[<value>]} with aStatus. A list answer (TWireObject) becomes the body in place; an
// object tree is freed once the answer is on its way.
platform::http::Response ResultResponse(int aStatus, TMethodResult aResult);

}  // namespace frame
