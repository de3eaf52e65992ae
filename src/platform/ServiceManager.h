#pragma once
// Notifications to the service manager (systemd's sd_notify protocol) for a service run as a
// unit of Type=notify: READY=1 once the service answers, STATUS= lines, and the watchdog's
// WATCHDOG=1 from the poller's cycles, so that a poller that stops cycling gets the service
// restarted.
//
// Everything here does nothing when no service manager waits for the process (NOTIFY_SOCKET is
// not set), as under a POS host. Secrets never go into a status text.
//
// Thread-safety: any thread. The status source is called on the thread of cycleDone() (the
// poller's); it must be thread-safe and stay valid until the process ends.

#include <functional>
#include <string>

namespace platform::service {

bool managed();

// Sends the state lines as they stand ("READY=1\nSTATUS=...").
void notify(const std::string& state);

// What STATUS= says at each cycle ("" sends no status).
void setStatusSource(std::function<std::string()> source);
std::string statusText();

// One cycle of the guarded loop is done: WATCHDOG=1 and the current status.
void cycleDone();

}  // namespace platform::service
