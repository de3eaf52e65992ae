#pragma once
// The tests' one way to wait for something another thread or process does: poll a condition
// every few milliseconds until it holds, within a deadline generous enough for a loaded machine
// and the sanitizers; never a fixed sleep that hopes the other side is done.

#include <chrono>
#include <thread>

namespace testsupport {

// Polls `aDone` every 5 ms until it holds or `aWithin` passes; returns its last value, so that a
// condition that comes true at the deadline still counts.
template <class TDone>
bool WaitUntil(TDone&& aDone, std::chrono::milliseconds aWithin = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + aWithin;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return aDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
