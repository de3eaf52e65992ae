// The main loop without the window: a wait for the stop, nothing to show.

#include "EventLoop.h"
#include "platform/Mutex.h"

namespace {

platform::Mutex gLock;
platform::CondVar gStopped;
bool gStop GUARDED_BY(gLock) = false;

}  // namespace

namespace hostloop {

void BeforeFirstCall(bool, void (*)()) {}

void Run() {
  platform::MutexLock lock(gLock);
  gStopped.wait(gLock, []() REQUIRES(gLock) { return gStop; });
}

void Stop() {
  {
    platform::MutexLock lock(gLock);
    gStop = true;
  }
  gStopped.notifyAll();
}

bool WriteSnapshot(const std::string&) { return false; }

void AddTrayIcon(std::function<void()>) {}

}  // namespace hostloop
