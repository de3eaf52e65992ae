#pragma once
// The head of an answer (status line, headers, blank line) written straight into a text, byte for
// byte as Boost.Beast writes the same answer once its keep-alive and payload are prepared; the
// HTTP server sends it and the body in one write, without building Beast's message for every
// answer. Where this writer does not apply, the caller builds Beast's message as before.
//
// Thread-safety: a plain function.

#include <string>

#include "platform/HttpMessage.h"

namespace platform::http {

// Writes the head of `response` for a request of HTTP `version` (10 * major + minor) into `out`
// (replacing what it held): "HTTP/x.y NNN reason", the response's headers in their order (each
// value without the spaces and tabs around it), "Connection: close" on 1.1 when the connection
// closes after it and "Connection: keep-alive" on 1.0 when it stays, then "Content-Length: " the
// body's size. False, with `out` unspecified, where it does not apply: a status that carries no
// body (1xx, 204, 304), a header of the response's own named Connection, Content-Length or
// Transfer-Encoding, or a name or value longer than Beast takes.
bool writeResponseHead(std::string& out, const Response& response, unsigned version,
                       bool keepAlive);

}  // namespace platform::http
