/*
 * Keeps the latest poller cycle and the latest push, each overwritten by the next, and gives
 * readers copies. The writers are noexcept, so recording a status cannot throw into the poller or
 * the sender.
 */
#include "notify/NotifyStatus.h"

#include "platform/DeploymentSettings.h"

void TPollerStatus::Ran(std::uint64_t aRows) noexcept {
  // Stored before the outcome turns to success, so a reader that sees the success does not find
  // the count still unset.
  fRows.store(aRows);
  fOutcome.succeeded();
}

void TPollerStatus::Failed(const std::string& aError) noexcept { fOutcome.failed(aError); }

TPollerStatus::TCycle TPollerStatus::Last() const {
  const platform::LastOutcome::Snapshot s = fOutcome.snapshot();
  TCycle cycle;
  cycle.at = s.latestAt();
  cycle.ok = s.ok();
  if (cycle.ok) {
    cycle.rows = fRows.load();
  } else {
    cycle.error = s.failure;
  }
  return cycle;
}

void TPushStatus::Record(TResult aResult, const std::string& aDetail) noexcept {
  // Taken before the lock, so a wait for a reader does not shift the recorded time.
  const std::int64_t now = platform::wallClockMillis();
  try {
    platform::MutexLock lock(fMutex);
    fLast.at = now;
    fLast.result = aResult;
    fLast.detail = aDetail;
  } catch (...) {
    // No memory for the text: the status keeps the previous push.
  }
}

TPushStatus::TLast TPushStatus::Last() const {
  platform::MutexLock lock(fMutex);
  return fLast;
}

TPushWay TPushStatus::ConfiguredWay() {
  const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
  // The choice the sender makes: the service account wins when both are set.
  if (!settings.pushServiceAccountFile.empty()) return TPushWay::ServiceAccount;
  if (!settings.pushServerKey.empty()) return TPushWay::ServerKey;
  return TPushWay::None;
}

TPollerStatus& PollerStatus() {
  static auto* status = new TPollerStatus();
  return *status;
}

TPushStatus& PushStatus() {
  static auto* status = new TPushStatus();
  return *status;
}
