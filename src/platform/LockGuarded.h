#pragma once
// Shared data kept together with the lock that guards it: the data can only be reached through a
// holder that has the lock, so no path touches it unlocked.
//
//   LockGuarded<std::vector<int>> list;
//   list.lock()->push_back(1);          // one statement under the lock
//   { auto held = list.lock(); ... }    // a block under the lock
//
// SharedLockGuarded<T> adds readers: read_lock() gives const access under a shared lock (many at
// once), write_lock() mutable access under the exclusive lock. A holder is move-only and unlocks
// when it goes out of scope; it must not outlive the guarded object.
//
// The value is GUARDED_BY its lock, so Clang's analysis checks every access inside these classes;
// a holder carries its lock out of lock() by value, which the analysis cannot follow, so the
// functions that hand one out are exempt from it.

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/Mutex.h"

namespace platform {

template <class T, class Lock>
class LockedHolder {
 public:
  LockedHolder(T& value, Lock lock) : value_(&value), lock_(std::move(lock)) {}
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }

 private:
  T* value_;
  Lock lock_;
};

template <class T>
class LockGuarded {
 public:
  template <class... Args>
  explicit LockGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  LockGuarded(const LockGuarded&) = delete;
  LockGuarded& operator=(const LockGuarded&) = delete;

  LockedHolder<T, std::unique_lock<Mutex>> lock() NO_THREAD_SAFETY_ANALYSIS {
    return {value_, std::unique_lock<Mutex>(mutex_)};
  }
  // Runs f(value) under the lock and returns its result.
  template <class F>
  auto with(F&& f) {
    MutexLock guard(mutex_);
    return f(value_);
  }

 private:
  Mutex mutex_;
  T value_ GUARDED_BY(mutex_);
};

template <class T>
class SharedLockGuarded {
 public:
  template <class... Args>
  explicit SharedLockGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  SharedLockGuarded(const SharedLockGuarded&) = delete;
  SharedLockGuarded& operator=(const SharedLockGuarded&) = delete;

  LockedHolder<const T, std::shared_lock<SharedMutex>> read_lock() const NO_THREAD_SAFETY_ANALYSIS {
    return {value_, std::shared_lock<SharedMutex>(mutex_)};
  }
  LockedHolder<T, std::unique_lock<SharedMutex>> write_lock() NO_THREAD_SAFETY_ANALYSIS {
    return {value_, std::unique_lock<SharedMutex>(mutex_)};
  }

 private:
  mutable SharedMutex mutex_;
  T value_ GUARDED_BY(mutex_);
};

}  // namespace platform
