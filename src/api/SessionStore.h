#pragma once
// TSessionStore: the REST frame's sessions. An id ("a.b.c", three decimal numbers below 1000000)
// names a session until its timeout has passed since its last activity or until it is closed;
// a session never ends while a call that uses it runs: the end of the call is its last activity.
//
// The table is split into shards by id, each under its own reader-writer lock. A call that
// enters or leaves a known session holds its shard's lock shared and marks the entry with one
// atomic step, so that the calls of one session on many connections at once do not wait for each
// other; opening, closing, ending and sweeping hold it exclusively. Ids are drawn before any lock
// is taken. A session whose time has passed is
// ended when it is next named (so the timeout is exact), and a sweeper thread drops the ones
// nobody names any more, off the request path. An entry is 16 bytes in its shard's open table and
// nothing else grows per request.
//
// Thread-safety: every member may be called from any thread at once; an injected clock (tests)
// is read from the callers' threads and the sweeper's, so it must be thread-safe itself.

#include <array>
#include <atomic>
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
  // An id as the store reads it, so that a call reads its session's id once for Enter and
  // Leave; 0 for text that is no id (it names no session).
  using TKey = std::uint64_t;
  static TKey KeyOf(std::string_view aId) noexcept;
  // A call that uses the session begins: marks activity; false when unknown or ended.
  bool Enter(TKey aKey);
  bool Enter(std::string_view aId) { return Enter(KeyOf(aId)); }
  // That call ends: its end is activity, or with aClose the session is closed. Never throws.
  void Leave(TKey aKey, bool aClose) noexcept;
  void Leave(std::string_view aId, bool aClose) noexcept { Leave(KeyOf(aId), aClose); }
  // Live sessions (sweeps first).
  std::size_t Count();
  // Drops the sessions whose time has passed.
  void Sweep();
  // Sessions opened within the last minute, without any lock (for status readers).
  std::uint64_t OpenedLastMinute() const;
  std::chrono::milliseconds Timeout() const { return fTimeout; }

 private:
  // Milliseconds since the store's start, modulo 2^32: differences are right for spans up to 49
  // days, and no idle session lives that long (the sweeper drops it within a timeout).
  using TTick = std::uint32_t;

  // The last activity (high half) and the calls in progress (low half), changed together.
  using TState = std::uint64_t;
  static TState Pack(TTick aLast, std::uint32_t aCalls) {
    return (TState{aLast} << 32) | aCalls;
  }
  static TTick LastOf(TState aState) { return static_cast<TTick>(aState >> 32); }
  static std::uint32_t CallsOf(TState aState) { return static_cast<std::uint32_t>(aState); }

  struct TSlot {
    std::uint64_t key = 0;  // 0: empty; written under the shard's lock held exclusively
    // Marked under the lock held shared; copied only under it held exclusively.
    mutable std::atomic<TState> state{0};

    TSlot() = default;
    TSlot(std::uint64_t aKey, TState aState) : key(aKey), state(aState) {}
    TSlot(const TSlot& aOther) : key(aOther.key), state(aOther.state.load()) {}
    TSlot& operator=(const TSlot& aOther) {
      key = aOther.key;
      state.store(aOther.state.load());
      return *this;
    }
  };

  // One shard: an open-addressing table (linear probing, deletion by backward shift).
  struct alignas(64) TShard {
    platform::SharedMutex mutex;
    std::vector<TSlot> slots GUARDED_BY(mutex);  // size 0 or a power of two
    std::size_t used GUARDED_BY(mutex) = 0;
    // The table's place and size - 1 as last grown, read without the lock only to fetch the slot
    // an Open will look at into the cache while it takes the lock (a stale value fetches nothing
    // of use and harms nothing).
    std::atomic<std::uintptr_t> tablePlace{0};
    std::atomic<std::size_t> tableMask{0};
    platform::RecentCount opened;  // each shard its own, so that Opens do not share one cell

    const TSlot* Find(std::uint64_t aKey) const REQUIRES_SHARED(mutex);
    bool Insert(const TSlot& aSlot) REQUIRES(mutex);  // false: the key is taken
    void Erase(const TSlot* aSlot) REQUIRES(mutex);
    void Grow() REQUIRES(mutex);
    std::size_t Home(std::uint64_t aKey) const REQUIRES_SHARED(mutex);
  };
  static constexpr std::size_t kShards = 64;

  TShard& ShardOf(std::uint64_t aKey);
  TTick Now() const;
  static std::int32_t Since(TTick aLast, TTick aNow);
  static TTick Later(TTick aLast, TTick aNow);  // the activity marked now, never back in time
  bool Ended(TState aState, TTick aNow) const;
  void SweepAt(TTick aNow);
  void SweeperLoop();

  const std::chrono::milliseconds fTimeout;
  const TSteadyClock fClock;
  const std::chrono::steady_clock::time_point fStart;
  std::array<TShard, kShards> fShards;

  platform::Mutex fSweeperMutex;
  platform::CondVar fSweeperWake;
  bool fStopping GUARDED_BY(fSweeperMutex) = false;
  std::thread fSweeper;  // last: started once everything above exists
};
