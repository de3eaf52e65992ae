#pragma once
// TPushSender: the thread that makes the pushes, so that neither the poller nor the window ever
// waits for the push service.
//
// Queue() hands a push (title, body, employee) to the sender and returns at once; the sender runs
// TPush::SendPush for each in the order queued, on its own thread. The queue is bounded
// (kCapacity pushes): a full queue drops its oldest push, with the log line
// "Очередь PUSH переполнена, уведомление не отправлено: " + that push's title. An error of a
// queued push is logged as the queue has always logged a failed push
// ("Ошибка при заполнении виртуальной таблицы " + the message).
//
// QueueAndWait() queues the same way and returns a future of SendPush's result (or of its error);
// a push dropped from a full queue gives false. The window's test button waits on it while its
// event loop runs.
//
// The sender starts with the first push and runs until the process ends (the instance is never
// destroyed). Thread-safety: every member is thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/Mutex.h"

class TPushSender {
 public:
  static constexpr std::size_t kCapacity = 64;

  static TPushSender& Instance();

  void Queue(const std::string& aTitle, const std::string& aBody, int aEmpId);
  std::future<bool> QueueAndWait(const std::string& aTitle, const std::string& aBody, int aEmpId);

  // Waits until every queued push has been made (true), or the time is over (false). For tests and
  // benchmarks.
  bool WaitIdle(std::chrono::milliseconds aTimeout);

 private:
  TPushSender() = default;
  struct TJob {
    std::string title;
    std::string body;
    int empId = -1;
    std::shared_ptr<std::promise<bool>> answer;  // null for a queued push nobody waits for
  };
  void Push(TJob aJob);
  void Run();

  // State below is protected by fMutex.
  platform::Mutex fMutex;
  platform::CondVar fChanged;
  std::deque<TJob> fJobs GUARDED_BY(fMutex);
  bool fBusy GUARDED_BY(fMutex) = false;  // a push is being made
  std::thread fThread GUARDED_BY(fMutex);
};
