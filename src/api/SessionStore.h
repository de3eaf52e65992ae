#pragma once
// TSessionStore: the REST frame's sessions. An id ("a.b.c", three decimal numbers below 1000000)
// names a session until its timeout has passed since its last activity or until it is closed;
// a session never ends while a call that uses it runs: the end of the call is its last activity.
//
// The table is split into shards by id, each under its own lock, held only to find, mark or
// drop one entry; ids are drawn before any lock is taken. A session whose time has passed is
// ended when it is next named (so the timeout is exact), and a sweeper thread drops the ones
// nobody names any more, off the request path. An entry is 16 bytes in its shard's open table and
// nothing else grows per request.
//
// Thread-safety: every member may be called from any thread at once; an injected clock (tests)
// is read from the callers' threads and the sweeper's, so it must be thread-safe itself.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Outcome.h"

using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class TSessionStore {
 public:
  explicit TSessionStore(std::chrono::milliseconds aTimeout, TSteadyClock aClock = {});
  ~TSessionStore();
  TSessionStore(const TSessionStore&) = delete;
  TSessionStore& operator=(const TSessionStore&) = delete;

  // A new session, active now; id "%d.%d.%d". With aEnter, a call that uses it has begun (Leave).
  std::string Open(bool aEnter = false);
  // A call that uses the session begins: marks activity; false when unknown or ended.
  bool Enter(std::string_view aId);
  // That call ends: its end is activity, or with aClose the session is closed. Never throws.
  void Leave(std::string_view aId, bool aClose) noexcept;
  // Live sessions (sweeps first).
  std::size_t Count();
  // Drops the sessions whose time has passed.
  void Sweep();
  // Sessions opened within the last minute, without any lock (for status readers).
  std::uint64_t OpenedLastMinute() const { return fOpened.lastWindow(); }
  std::chrono::milliseconds Timeout() const { return fTimeout; }

 private:
  // Milliseconds since the store's start, modulo 2^32: differences are right for spans up to 49
  // days, and no idle session lives that long (the sweeper drops it within a timeout).
  using TTick = std::uint32_t;

  struct TSlot {
    std::uint64_t key = 0;  // 0: empty
    TTick lastActivity = 0;
    std::uint32_t calls = 0;  // calls in progress
  };

  // One shard: an open-addressing table (linear probing, deletion by backward shift).
  struct alignas(64) TShard {
    platform::Mutex mutex;
    std::vector<TSlot> slots GUARDED_BY(mutex);  // size 0 or a power of two
    std::size_t used GUARDED_BY(mutex) = 0;

    TSlot* Find(std::uint64_t aKey) REQUIRES(mutex);
    bool Insert(const TSlot& aSlot) REQUIRES(mutex);  // false: the key is taken
    void Erase(TSlot* aSlot) REQUIRES(mutex);
    void Grow() REQUIRES(mutex);
    std::size_t Home(std::uint64_t aKey) const REQUIRES(mutex);
  };
  static constexpr std::size_t kShards = 64;

  TShard& ShardOf(std::uint64_t aKey);
  TTick Now() const;
  static std::int32_t Since(TTick aLast, TTick aNow);
  static void Touch(TSlot& aSlot, TTick aNow);  // marks activity, never back in time
  bool Ended(const TSlot& aSlot, TTick aNow) const;
  void SweepAt(TTick aNow);
  void SweeperLoop();

  const std::chrono::milliseconds fTimeout;
  const TSteadyClock fClock;
  const std::chrono::steady_clock::time_point fStart;
  platform::RecentCount fOpened;
  std::array<TShard, kShards> fShards;

  platform::Mutex fSweeperMutex;
  platform::CondVar fSweeperWake;
  bool fStopping GUARDED_BY(fSweeperMutex) = false;
  std::thread fSweeper;  // last: started once everything above exists
};
