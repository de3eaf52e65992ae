/*
 * Keeps one process-wide parameter source behind an atomic pointer and validates the port text
 * separately.
 */
#include "data/HostParams.h"

#include <atomic>
#include <charconv>

namespace {
std::atomic<const IHostParams*> gSource{nullptr};
}  // namespace

void SetHostParamsSource(const IHostParams* aSource) { gSource.store(aSource); }

THostParams CurrentHostParams() {
  // Loaded once, so a concurrent clear cannot null the pointer between test and call.
  const IHostParams* source = gSource.load();
  return source ? source->current() : THostParams{};
}

unsigned ParseHostPort(const std::string& aPort) {
  unsigned port = 0;
  const char* end = aPort.data() + aPort.size();
  auto [ptr, ec] = std::from_chars(aPort.data(), end, port);
  // "3306x" stops before end, empty text sets ec, and "70000" parses but exceeds the range.
  if (ec != std::errc() || ptr != end || port == 0 || port > 65535) {
    throw THostParamError("FPort", "Недопустимый порт сервера БД: " + aPort);
  }
  return port;
}
