#include "api/SessionStore.h"

#include "platform/SecureRandom.h"

namespace {

constexpr std::uint32_t kSessionNumberBound = 1000000;

// The id's three numbers as one key above 0. Only the form the store writes is read back (no
// sign, no leading zero, each below kSessionNumberBound), so every id has exactly one key.
std::uint64_t KeyOfParts(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return (std::uint64_t{a} * kSessionNumberBound + b) * kSessionNumberBound + c + 1;
}

std::uint64_t Mix(std::uint64_t aKey) {
  aKey ^= aKey >> 33;
  aKey *= 0xff51afd7ed558ccdULL;
  aKey ^= aKey >> 33;
  return aKey;
}

// The first slot a key is looked for at, in a table of aMask + 1 slots.
std::size_t HomeIn(std::uint64_t aKey, std::size_t aMask) { return (Mix(aKey) >> 8) & aMask; }

}  // namespace

// --- one shard's table

std::size_t TSessionStore::TShard::Home(std::uint64_t aKey) const {
  return HomeIn(aKey, slots.size() - 1);
}

const TSessionStore::TSlot* TSessionStore::TShard::Find(std::uint64_t aKey) const {
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = Home(aKey);; i = (i + 1) & mask) {
    if (slots[i].key == aKey) return &slots[i];
    if (slots[i].key == 0) return nullptr;
  }
}

bool TSessionStore::TShard::Insert(const TSlot& aSlot) {
  if ((used + 1) * 4 > slots.size() * 3) Grow();
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = Home(aSlot.key);; i = (i + 1) & mask) {
    if (slots[i].key == aSlot.key) return false;
    if (slots[i].key == 0) {
      slots[i] = aSlot;
      ++used;
      return true;
    }
  }
}

void TSessionStore::TShard::Erase(const TSlot* aSlot) {
  const std::size_t mask = slots.size() - 1;
  std::size_t hole = static_cast<std::size_t>(aSlot - slots.data());
  // Entries after the hole that would no longer be found move back into it.
  for (std::size_t i = (hole + 1) & mask; slots[i].key != 0; i = (i + 1) & mask) {
    const std::size_t home = Home(slots[i].key);
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      slots[hole] = slots[i];
      hole = i;
    }
  }
  slots[hole] = TSlot{};
  --used;
}

void TSessionStore::TShard::Grow() {
  std::vector<TSlot> old(slots.empty() ? 16 : slots.size() * 2);
  old.swap(slots);
  used = 0;
  for (const TSlot& slot : old) {
    if (slot.key != 0) Insert(slot);
  }
  tablePlace.store(reinterpret_cast<std::uintptr_t>(slots.data()), std::memory_order_relaxed);
  tableMask.store(slots.size() - 1, std::memory_order_relaxed);
}

// --- the store

TSessionStore::TSessionStore(std::chrono::milliseconds aTimeout, TSteadyClock aClock)
    : fTimeout(aTimeout),
      fClock(std::move(aClock)),
      fStart(fClock ? fClock() : std::chrono::steady_clock::now()),
      fSweeper([this] { SweeperLoop(); }) {}

TSessionStore::~TSessionStore() {
  {
    platform::MutexLock lock(fSweeperMutex);
    fStopping = true;
  }
  fSweeperWake.notifyAll();
  fSweeper.join();
}

TSessionStore::TTick TSessionStore::Now() const {
  const auto now = fClock ? fClock() : std::chrono::steady_clock::now();
  return static_cast<TTick>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - fStart).count());
}

// Signed: a caller reads the clock before it takes the shard's lock, so another thread may have
// marked a later activity meanwhile; that session has not been idle at all.
std::int32_t TSessionStore::Since(TTick aLast, TTick aNow) {
  return static_cast<std::int32_t>(aNow - aLast);
}

bool TSessionStore::Ended(TState aState, TTick aNow) const {
  return CallsOf(aState) == 0 && Since(LastOf(aState), aNow) >= fTimeout.count();
}

TSessionStore::TTick TSessionStore::Later(TTick aLast, TTick aNow) {
  return Since(aLast, aNow) > 0 ? aNow : aLast;
}

TSessionStore::TShard& TSessionStore::ShardOf(std::uint64_t aKey) {
  return fShards[Mix(aKey) % kShards];
}

std::string TSessionStore::Open(bool aEnter) {
  for (;;) {
    const std::uint32_t a = platform::secureRandomBelow(kSessionNumberBound);
    const std::uint32_t b = platform::secureRandomBelow(kSessionNumberBound);
    const std::uint32_t c = platform::secureRandomBelow(kSessionNumberBound);
    const std::uint64_t key = KeyOfParts(a, b, c);
    TShard& shard = ShardOf(key);
    // The slot's memory is on its way while the id is written and the lock taken: among many
    // live sessions it is seldom in the cache.
    if (const std::uintptr_t table = shard.tablePlace.load(std::memory_order_relaxed); table != 0) {
      const std::size_t home = HomeIn(key, shard.tableMask.load(std::memory_order_relaxed));
      __builtin_prefetch(reinterpret_cast<const void*>(table + home * sizeof(TSlot)), 1);
    }
    std::string id = std::to_string(a);
    id += '.';
    id += std::to_string(b);
    id += '.';
    id += std::to_string(c);
    const TTick now = Now();
    {
      platform::WriterLock lock(shard.mutex);
      if (!shard.Insert(TSlot{key, Pack(now, aEnter ? 1u : 0u)})) continue;  // taken: draw again
    }
    shard.opened.add();
    return id;
  }
}

std::uint64_t TSessionStore::OpenedLastMinute() const {
  std::uint64_t count = 0;
  for (const TShard& shard : fShards) count += shard.opened.lastWindow();
  return count;
}

// Every request that names its session reads its id, so this is a plain loop over the bytes
// rather than a search and a conversion per number.
TSessionStore::TKey TSessionStore::KeyOf(std::string_view aId) noexcept {
  std::uint32_t parts[3];
  const char* at = aId.data();
  const char* const end = at + aId.size();
  for (int i = 0; i < 3; ++i) {
    const char* const first = at;
    const char* const limit = end - at > 6 ? at + 6 : end;  // six digits at most
    std::uint32_t value = 0;
    while (at != limit && static_cast<unsigned char>(*at - '0') < 10) {
      value = value * 10 + static_cast<std::uint32_t>(*at - '0');
      ++at;
    }
    const std::ptrdiff_t digits = at - first;
    if (digits == 0 || (digits > 1 && *first == '0')) return 0;
    parts[i] = value;
    if (i < 2) {
      if (at == end || *at != '.') return 0;
      ++at;
    }
  }
  if (at != end) return 0;
  return KeyOfParts(parts[0], parts[1], parts[2]);
}

bool TSessionStore::Enter(TKey key) {
  if (key == 0) return false;
  TShard& shard = ShardOf(key);
  const TTick now = Now();
  {
    platform::ReaderLock lock(shard.mutex);
    const TSlot* slot = shard.Find(key);
    if (slot == nullptr) return false;
    TState state = slot->state.load();
    while (!Ended(state, now)) {
      if (slot->state.compare_exchange_weak(state,
                                            Pack(Later(LastOf(state), now), CallsOf(state) + 1))) {
        return true;
      }
    }
  }
  // Ended by this call's clock: dropped, unless a call that read the clock earlier entered it
  // meanwhile (then it lives on, as if this call had come first).
  platform::WriterLock lock(shard.mutex);
  const TSlot* slot = shard.Find(key);
  if (slot == nullptr) return false;
  const TState state = slot->state.load();
  if (Ended(state, now)) {
    shard.Erase(slot);
    return false;
  }
  slot->state.store(Pack(Later(LastOf(state), now), CallsOf(state) + 1));
  return true;
}

void TSessionStore::Leave(TKey key, bool aClose) noexcept {
  if (key == 0) return;
  TShard& shard = ShardOf(key);
  TTick now = 0;
  try {
    now = Now();
  } catch (...) {
    aClose = true;  // no clock: the session ends now rather than never
  }
  if (aClose) {
    platform::WriterLock lock(shard.mutex);
    if (const TSlot* slot = shard.Find(key)) shard.Erase(slot);  // else closed meanwhile
    return;
  }
  platform::ReaderLock lock(shard.mutex);
  const TSlot* slot = shard.Find(key);
  if (slot == nullptr) return;  // closed meanwhile by another request
  TState state = slot->state.load();
  while (!slot->state.compare_exchange_weak(state,
                                            Pack(Later(LastOf(state), now), CallsOf(state) - 1))) {
  }
}

void TSessionStore::SweepAt(TTick aNow) {
  for (TShard& shard : fShards) {
    platform::WriterLock lock(shard.mutex);
    // An entry moved back into place i by an erase is looked at again.
    for (std::size_t i = 0; i < shard.slots.size();) {
      if (shard.slots[i].key != 0 && Ended(shard.slots[i].state.load(), aNow)) {
        shard.Erase(&shard.slots[i]);
      } else {
        ++i;
      }
    }
  }
}

void TSessionStore::Sweep() { SweepAt(Now()); }

std::size_t TSessionStore::Count() {
  Sweep();
  std::size_t count = 0;
  for (TShard& shard : fShards) {
    platform::ReaderLock lock(shard.mutex);
    count += shard.used;
  }
  return count;
}

void TSessionStore::SweeperLoop() {
  // A quarter of the timeout: an ended session is gone within 1.25 timeouts of its last activity.
  const auto period = std::max(fTimeout / 4, std::chrono::milliseconds(10));
  platform::MutexLock lock(fSweeperMutex);
  while (!fSweeperWake.waitFor(fSweeperMutex, period, [this]() REQUIRES(fSweeperMutex) {
    return fStopping;
  })) {
    Sweep();
  }
}
