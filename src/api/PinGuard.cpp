/*
 * Slows down repeated wrong PINs by source address and reports their number to the log. Answer
 * does its bookkeeping under fMutex: Sweep collects the due reports and forgets idle addresses,
 * then a wrong PIN updates its address and fixes the wait. Logging and sleeping follow once the
 * lock is released, working from local copies.
 */
#include "api/PinGuard.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "data/LogFile.classes.h"

TPinGuard::TPinGuard() : TPinGuard(TTiming{}) {}

TPinGuard::TPinGuard(TTiming aTiming) : fTiming(std::move(aTiming)) {}

void TPinGuard::Reset(TTiming aTiming) {
  platform::MutexLock lock(fMutex);
  fTiming = std::move(aTiming);
  fAddresses.clear();
}

TPinGuard& TPinGuard::instance() {
  // Never deleted, so threads still answering during process exit do not find it destroyed.
  static auto* guard = new TPinGuard();
  return *guard;
}

TPinGuard::TimePoint TPinGuard::Now() const {
  return fTiming.clock ? fTiming.clock() : std::chrono::steady_clock::now();
}

void TPinGuard::Sweep(TimePoint aNow, std::vector<std::string>& aReports) {
  for (auto it = fAddresses.begin(); it != fAddresses.end();) {
    TAddress& a = it->second;
    if (a.counted > 0 && aNow - a.countStart >= fTiming.minute) {
      aReports.push_back("Неверных PIN с адреса " + it->first + " за минуту с " +
                         platform::Regional::current().formatDateTime(a.countWallStart) + ": " +
                         std::to_string(a.counted));
      a.counted = 0;
    }
    // Nothing left to hold or to report: the address is forgotten.
    if (a.counted == 0 && aNow - a.last >= fTiming.minute) {
      it = fAddresses.erase(it);
    } else {
      ++it;
    }
  }
}

std::chrono::milliseconds TPinGuard::Answer(const std::string& aAddress, bool aWrongPin) {
  std::vector<std::string> reports;
  std::chrono::milliseconds wait{0};
  std::function<void(std::chrono::milliseconds)> sleep;
  {
    platform::MutexLock lock(fMutex);
    const TimePoint now = Now();
    Sweep(now, reports);
    if (aWrongPin && !aAddress.empty()) {
      auto [it, added] = fAddresses.try_emplace(aAddress);
      TAddress& a = it->second;
      if (!added && now - a.last >= fTiming.minute) {
        a.recent.clear();
        a.delay = std::chrono::milliseconds(0);
      }
      // With the default timing the sixth wrong PIN within a minute waits 1000 ms, the next ones
      // 2000, 4000, 8000 and 16000, then 30000, since 32000 passes maxDelay.
      if (a.delay.count() > 0) {
        a.delay = std::min(a.delay * 2, fTiming.maxDelay);
      } else if (a.recent.size() == kFreeWrongPins && now - a.recent.front() < fTiming.minute) {
        a.delay = std::min(fTiming.firstDelay, fTiming.maxDelay);
      }
      // Dropping the oldest first keeps front at the fifth-last wrong PIN.
      if (a.recent.size() == kFreeWrongPins) a.recent.erase(a.recent.begin());
      a.recent.push_back(now);
      a.last = now;
      if (a.counted++ == 0) {
        a.countStart = now;
        a.countWallStart = platform::Regional::now();
      }
      wait = a.delay;
      // Copied under the lock, because Reset may replace fTiming during the wait.
      sleep = fTiming.sleep;
    }
  }
  {
    // The reports are the service's, not the asking address's.
    const TLogSource service{std::string()};
    for (const std::string& report : reports) WriteLog(report);
  }
  if (wait.count() > 0) {
    if (sleep) {
      sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
  return wait;
}
