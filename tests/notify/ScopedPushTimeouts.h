#pragma once
// The push requests' time-outs shortened for one test; the process's own (10 s to connect, 30 s
// in all) come back at the scope's end, also when the test fails midway.

#include <chrono>

#include "notify/Classes.Push.h"

namespace notifytest {

class ScopedPushTimeouts {
 public:
  ScopedPushTimeouts(std::chrono::milliseconds aConnect, std::chrono::milliseconds aTotal) {
    TPush::SetRequestTimeouts(aConnect, aTotal);
  }
  ~ScopedPushTimeouts() {
    TPush::SetRequestTimeouts(std::chrono::seconds(10), std::chrono::seconds(30));
  }
  ScopedPushTimeouts(const ScopedPushTimeouts&) = delete;
  ScopedPushTimeouts& operator=(const ScopedPushTimeouts&) = delete;
};

}  // namespace notifytest
