/*
 * Records when something last succeeded and last failed, with the failure's text, and counts
 * events over a sliding window of seconds. Callers report each event as it happens and read a
 * summary later. Times and counts sit in atomics; the failure text is guarded by a mutex.
 */
#include "platform/Outcome.h"

#include <chrono>
#include <cstdio>

namespace platform {

std::int64_t wallClockMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoUtc(std::int64_t millis) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(millis)};
  // floor rounds towards the earlier day, which keeps the time of day non-negative before 1970: -1
  // is day -1 plus 86399999 ms, printed as 1969-12-31T23:59:59.999Z.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

// ---------------------------------------------------------------------------------------------

void LastOutcome::succeeded() noexcept { successAt_.store(wallClockMillis()); }

void LastOutcome::failed(const std::string& text) noexcept {
  try {
    MutexLock lock(textMutex_);
    failure_ = text;
  } catch (...) {
    // No memory for the text: the time alone still says that it failed.
  }
  // Stored last, so that a snapshot which sees a first failure's time finds the text already set,
  // unless copying it failed.
  failureAt_.store(wallClockMillis());
}

LastOutcome::Snapshot LastOutcome::snapshot() const {
  Snapshot s;
  s.lastSuccessAt = successAt_.load();
  s.lastFailureAt = failureAt_.load();
  if (s.lastFailureAt != 0) {
    MutexLock lock(textMutex_);
    s.failure = failure_;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------

namespace {

std::int64_t nowSecond() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void RecentCount::add() noexcept { addAt(nowSecond()); }

std::uint64_t RecentCount::lastWindow() const noexcept { return lastWindowAt(nowSecond()); }

// Each cell packs a second above its count in the low kCountBits, so one compare-and-swap updates
// both. Seconds kWindow apart share a cell; second must not be negative, as its remainder is the
// index.
void RecentCount::addAt(std::int64_t second) noexcept {
  constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kCountBits) - 1;
  const auto tag = static_cast<std::uint64_t>(second);
  std::atomic<std::uint64_t>& cell = cells_[static_cast<std::size_t>(second % kWindow)];
  std::uint64_t old = cell.load();
  std::uint64_t next = 0;
  do {
    if ((old >> kCountBits) == tag) {
      // One more would carry into the bits of the second.
      if ((old & kCountMask) == kCountMask) return;  // saturated
      next = old + 1;
    } else {
      next = (tag << kCountBits) | 1;  // a cell of an older second starts again
    }
  } while (!cell.compare_exchange_weak(old, next));
}

std::uint64_t RecentCount::lastWindowAt(std::int64_t second) const noexcept {
  constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kCountBits) - 1;
  std::uint64_t total = 0;
  for (const auto& cell : cells_) {
    const std::uint64_t value = cell.load();
    const auto tag = static_cast<std::int64_t>(value >> kCountBits);
    // Old cells are not cleared, just passed over: were kWindow 60, at second 100 the tags 41 to
    // 100 would count.
    if (tag <= second && second - tag < kWindow) total += value & kCountMask;
  }
  return total;
}

}  // namespace platform
