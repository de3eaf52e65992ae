#pragma once
// Lock types that Clang's thread-safety analysis understands (see ThreadAnnotations.h), over the
// standard library's: Mutex with MutexLock, SharedMutex with ReaderLock and WriterLock, CondVar,
// and RecursiveTimedMutex for the connection ring.
//
// Each behaves as its standard counterpart; Mutex also meets BasicLockable, so
// std::unique_lock<platform::Mutex> works where a lock must be handed on (the analysis then does
// not follow it). None is copyable or movable.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/ThreadAnnotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable for waiters that hold a Mutex.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Waits until pred() holds or the timeout passes; returns pred(). The mutex is held on return.
  template <class Rep, class Period, class Pred>
  bool waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout, Pred pred)
      REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool result = cv_.wait_for(lock, timeout, pred);
    lock.release();
    return result;
  }
  // Waits until pred() holds. The mutex is held on return.
  template <class Pred>
  void wait(Mutex& mutex, Pred pred) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock, pred);
    lock.release();
  }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex shared (ReaderLock) or exclusively (WriterLock) for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// A mutex its holder may lock again (each lock needs its own unlock), with a bounded wait.
// Built on a plain mutex and a condition variable rather than on std::recursive_timed_mutex,
// whose timed lock the sanitizers' thread checker does not see (it then reports every unlock as
// one by a thread that does not hold the mutex).
class CAPABILITY("mutex") RecursiveTimedMutex {
 public:
  RecursiveTimedMutex() = default;
  RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
  RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

  void lock() ACQUIRE() {
    std::unique_lock<std::mutex> lock(state_);
    const auto self = std::this_thread::get_id();
    free_.wait(lock, [&] { return depth_ == 0 || owner_ == self; });
    owner_ = self;
    ++depth_;
  }
  // False when another thread holds it; never waits.
  bool try_lock() TRY_ACQUIRE(true) {
    std::lock_guard<std::mutex> lock(state_);
    const auto self = std::this_thread::get_id();
    if (depth_ != 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
  }
  // False when another thread still holds it after the timeout.
  template <class Rep, class Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> timeout) TRY_ACQUIRE(true) {
    std::unique_lock<std::mutex> lock(state_);
    const auto self = std::this_thread::get_id();
    if (!free_.wait_for(lock, timeout, [&] { return depth_ == 0 || owner_ == self; })) {
      return false;
    }
    owner_ = self;
    ++depth_;
    return true;
  }
  void unlock() RELEASE() {
    {
      std::lock_guard<std::mutex> lock(state_);
      if (--depth_ > 0) return;
      owner_ = std::thread::id();
    }
    free_.notify_one();
  }

 private:
  std::mutex state_;
  std::condition_variable free_;
  std::thread::id owner_;  // guarded by state_
  unsigned depth_ = 0;     // guarded by state_
};

// Holds a RecursiveTimedMutex for its scope (waiting as long as it takes).
class SCOPED_CAPABILITY RecursiveLock {
 public:
  explicit RecursiveLock(RecursiveTimedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~RecursiveLock() RELEASE() { mutex_.unlock(); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
  RecursiveTimedMutex& mutex_;
};

}  // namespace platform
