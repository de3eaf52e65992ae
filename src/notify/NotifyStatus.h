#pragma once
// What the notification subsystem did last, for the status page: the poller's last cycle and the
// last push. The poller and the push sender write these records as they work; a status reader
// copies them without waiting for either (platform/Outcome.h says how).
//
// Both records are process-wide, created on first use and never destroyed.
//
// Texts: a poller cycle's failure is the database client's text about the poller's own fixed
// statement; a push outcome is one of the sender's own texts (a reason, a status number, the HTTP
// client's error). None of them holds a key, a token or a device's token.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Mutex.h"
#include "platform/Outcome.h"

class TPollerStatus {
 public:
  struct TCycle {
    std::int64_t at = 0;  // when the cycle's statement ended (wall-clock ms; 0: no cycle yet)
    bool ok = false;
    std::uint64_t rows = 0;  // ready lines the statement returned (when ok)
    std::string error;       // why it failed (when not ok)
  };

  void Ran(std::uint64_t aRows) noexcept;
  void Failed(const std::string& aError) noexcept;
  TCycle Last() const;

 private:
  platform::LastOutcome fOutcome;
  std::atomic<std::uint64_t> fRows{0};
};

// How pushes go out, as the deployment settings configure them.
enum class TPushWay { None, ServerKey, ServiceAccount };

class TPushStatus {
 public:
  enum class TResult { Sent, Failed, Skipped };
  struct TLast {
    std::int64_t at = 0;  // 0: no push was tried yet
    TResult result = TResult::Skipped;
    std::string detail;  // why it failed or was skipped ("" when sent)
  };

  void Record(TResult aResult, const std::string& aDetail = {}) noexcept;
  TLast Last() const;

  // The way the settings in force configure (read from the deployment settings, no I/O).
  static TPushWay ConfiguredWay();

 private:
  // Written by the sender under fMutex, held only to copy these fields; read the same way.
  mutable platform::Mutex fMutex;
  TLast fLast GUARDED_BY(fMutex);
};

TPollerStatus& PollerStatus();
TPushStatus& PushStatus();
