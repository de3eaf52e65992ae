// The systemd side of platform/ServiceManager.h.
#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/ServiceManager.h"

namespace platform::service {

bool managed() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

void notify(const std::string& state) {
  if (!managed()) return;
  // The environment stays: later notifications use the same socket.
  ::sd_notify(0, state.c_str());
}

}  // namespace platform::service
