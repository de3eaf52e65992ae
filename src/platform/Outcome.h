#pragma once
// Small records of what a service did last, kept so that a status reader can look at them while
// the service works, without waiting for any lock the service's own work takes.
//
// LastOutcome: the time of the last success and of the last failure, with the failure's text.
// A success is two atomic stores and takes no lock (it lies on the phones' request path); a
// failure stores its text under a mutex of the record's own, held only to copy that one string,
// and so does a reader that copies it. Texts must not hold secrets: the writer decides what goes
// in, the record shows it as it stands.
//
// RecentCount: how many events happened within the last kWindow seconds, counted in one atomic
// cell per second of the window; lock-free on both sides. An event is counted in the second it
// happens in, so the window is kWindow whole seconds (the current one included).
//
// Times are wall-clock milliseconds since the Unix epoch (0: never).
//
// Thread-safety: every member may be called from any thread at any time.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Mutex.h"

namespace platform {

// Wall-clock milliseconds since the Unix epoch.
std::int64_t wallClockMillis();
// "2026-12-25T07:30:01.250Z" for a wallClockMillis() value.
std::string isoUtc(std::int64_t millis);

class LastOutcome {
 public:
  struct Snapshot {
    std::int64_t lastSuccessAt = 0;
    std::int64_t lastFailureAt = 0;
    std::string failure;  // the last failure's text ("" before the first)
    // The latest event was a success (false when there was none yet).
    bool ok() const { return lastSuccessAt != 0 && lastSuccessAt >= lastFailureAt; }
    bool known() const { return lastSuccessAt != 0 || lastFailureAt != 0; }
    std::int64_t latestAt() const {
      return lastSuccessAt > lastFailureAt ? lastSuccessAt : lastFailureAt;
    }
  };

  void succeeded() noexcept;
  void failed(const std::string& text) noexcept;
  Snapshot snapshot() const;

 private:
  std::atomic<std::int64_t> successAt_{0};
  std::atomic<std::int64_t> failureAt_{0};
  mutable Mutex textMutex_;  // only around the copy of failure_
  std::string failure_ GUARDED_BY(textMutex_);
};

class RecentCount {
 public:
  static constexpr int kWindow = 60;  // seconds

  void add() noexcept;
  std::uint64_t lastWindow() const noexcept;
  // For tests: the same with the current second given (seconds since the epoch).
  void addAt(std::int64_t second) noexcept;
  std::uint64_t lastWindowAt(std::int64_t second) const noexcept;

 private:
  // Each cell packs the second it counts (high bits) with its count (low kCountBits bits).
  static constexpr int kCountBits = 24;
  std::array<std::atomic<std::uint64_t>, kWindow> cells_{};
};

}  // namespace platform
