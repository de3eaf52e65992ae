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

#include <mutex>
#include <shared_mutex>
#include <utility>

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

  LockedHolder<T, std::unique_lock<std::mutex>> lock() {
    return {value_, std::unique_lock<std::mutex>(mutex_)};
  }
  // Runs f(value) under the lock and returns its result.
  template <class F>
  auto with(F&& f) {
    std::lock_guard guard(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

template <class T>
class SharedLockGuarded {
 public:
  template <class... Args>
  explicit SharedLockGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  SharedLockGuarded(const SharedLockGuarded&) = delete;
  SharedLockGuarded& operator=(const SharedLockGuarded&) = delete;

  LockedHolder<const T, std::shared_lock<std::shared_mutex>> read_lock() const {
    return {value_, std::shared_lock<std::shared_mutex>(mutex_)};
  }
  LockedHolder<T, std::unique_lock<std::shared_mutex>> write_lock() {
    return {value_, std::unique_lock<std::shared_mutex>(mutex_)};
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace platform
