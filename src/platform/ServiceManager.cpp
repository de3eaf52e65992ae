#include "platform/ServiceManager.h"

#include <mutex>

namespace platform::service {
namespace {

struct State {
  std::mutex lock;
  std::function<std::string()> source;  // guarded by lock
};

// managed() and notify() belong to the platform's service manager (ServiceNotify.cpp).

// Never destroyed: the poller may report while the process exits.
State& state() {
  static auto* s = new State();
  return *s;
}

}  // namespace

void setStatusSource(std::function<std::string()> source) {
  std::lock_guard guard(state().lock);
  state().source = std::move(source);
}

std::string statusText() {
  std::function<std::string()> source;
  {
    std::lock_guard guard(state().lock);
    source = state().source;
  }
  return source ? source() : std::string();
}

void cycleDone() {
  if (!managed()) return;
  const std::string status = statusText();
  notify(status.empty() ? "WATCHDOG=1" : "WATCHDOG=1\nSTATUS=" + status);
}

}  // namespace platform::service
