// The main loop without the window: a wait for the stop, nothing to show.

#include <condition_variable>
#include <mutex>

#include "EventLoop.h"

namespace {

std::mutex gLock;
std::condition_variable gStopped;
bool gStop = false;

}  // namespace

namespace hostloop {

void BeforeFirstCall(bool, void (*)()) {}

void Run() {
  std::unique_lock<std::mutex> lock(gLock);
  gStopped.wait(lock, [] { return gStop; });
}

void Stop() {
  {
    std::lock_guard<std::mutex> lock(gLock);
    gStop = true;
  }
  gStopped.notify_all();
}

bool WriteSnapshot(const std::string&) { return false; }

void AddTrayIcon(std::function<void()>) {}

}  // namespace hostloop
