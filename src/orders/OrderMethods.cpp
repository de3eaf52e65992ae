/*
 * Holds the process-wide method object, the default local clock and the register through which
 * simultaneous saves coordinate. The register's methods take one mutex, so the running count,
 * claimed guids and issued numbers change one call at a time. Calls come in pairs: Begin with End,
 * ClaimGuid with ReleaseGuid, IssueIdOut with ReturnIdOut. A missing second call leaves the flag
 * set, the guid blocked or the number taken.
 */
#include "orders/OrderMethods.h"

#include <algorithm>

#include "platform/Regional.h"

TOrderMethods& TheOrderMethods() {
  // Never destroyed: request threads may still be running when the process ends.
  static auto* methods = new TOrderMethods();
  return *methods;
}

std::chrono::local_time<std::chrono::milliseconds> SystemLocalTime() {
  // The regional clock gives the local wall-clock time to the second, the system clock the
  // instant to the millisecond; their difference, rounded to whole minutes, is the zone's offset.
  using namespace std::chrono;
  const auto vInstant = time_point_cast<milliseconds>(system_clock::now());
  const platform::DateTime vLocal = platform::Regional::now();
  const sys_seconds vLocalAsUtc =
      sys_days{year{vLocal.year} / month{static_cast<unsigned>(vLocal.month)} /
               day{static_cast<unsigned>(vLocal.day)}} +
      hours{vLocal.hour} + minutes{vLocal.minute} + seconds{vLocal.second};
  // Rounding absorbs the gap between the two clock reads: 12:00:00.400 UTC against a regional
  // 15:00:01 differs by 3:00:01, which rounds to 180 minutes and gives 15:00:00.400.
  const auto vLocalInstant = vInstant + round<minutes>(vLocalAsUtc - floor<seconds>(vInstant));
  return local_time<milliseconds>{vLocalInstant.time_since_epoch()};
}

void TSaveRegister::Begin(std::atomic<bool>& aFlag) {
  platform::MutexLock lock(fMutex);
  ++fRunning;
  aFlag.store(true);
}

void TSaveRegister::End(std::atomic<bool>& aFlag) {
  platform::MutexLock lock(fMutex);
  --fRunning;
  aFlag.store(fRunning > 0);
}

void TSaveRegister::ClaimGuid(const std::string& aGuid) {
  platform::MutexLock lock(fMutex);
  fGuidReleased.wait(fMutex, [&]() REQUIRES(fMutex) {
    return std::find(fGuids.begin(), fGuids.end(), aGuid) == fGuids.end();
  });
  fGuids.push_back(aGuid);
}

void TSaveRegister::ReleaseGuid(const std::string& aGuid) {
  {
    platform::MutexLock lock(fMutex);
    const auto it = std::find(fGuids.begin(), fGuids.end(), aGuid);
    if (it != fGuids.end()) fGuids.erase(it);
  }
  // Waiters may want different guids, so all are woken and each rechecks its own; waking just one
  // could pick a save whose guid is still held.
  fGuidReleased.notifyAll();
}

std::int32_t TSaveRegister::IssueIdOut(std::int32_t aChangeId,
                                       const std::function<std::int32_t()>& aCommittedMax) {
  platform::MutexLock lock(fMutex);
  std::int32_t next = aCommittedMax() + 1;
  // With 7 committed and 8 and 9 handed out for the shift, next goes from 8 to 9 to 10.
  for (const TIssued& issued : fIssued) {
    if (issued.changeId == aChangeId) next = std::max(next, issued.idout + 1);
  }
  fIssued.push_back(TIssued{aChangeId, next});
  return next;
}

void TSaveRegister::ReturnIdOut(std::int32_t aChangeId, std::int32_t aIdOut) {
  platform::MutexLock lock(fMutex);
  const auto it = std::find_if(fIssued.begin(), fIssued.end(), [&](const TIssued& aIssued) {
    return aIssued.changeId == aChangeId && aIssued.idout == aIdOut;
  });
  if (it != fIssued.end()) fIssued.erase(it);
}
