/*
 * Passes pushes from any thread to one worker through a bounded queue. Push appends a job and
 * starts the worker when needed; Run takes the jobs out one by one and makes each push outside the
 * lock. A job's result goes to its promise when it has one. fChanged serves both the worker
 * waiting for a job and WaitIdle waiting for none, hence notifyAll.
 */
#include "notify/PushSender.h"

#include <exception>
#include <utility>

#include "data/LogFile.classes.h"
#include "notify/Classes.Push.h"

TPushSender& TPushSender::Instance() {
  // Never destroyed: its thread may be inside a request while the process ends.
  static auto* sender = new TPushSender();
  return *sender;
}

void TPushSender::Queue(const std::string& aTitle, const std::string& aBody, int aEmpId) {
  Push(TJob{aTitle, aBody, aEmpId, nullptr});
}

std::future<bool> TPushSender::QueueAndWait(const std::string& aTitle, const std::string& aBody,
                                            int aEmpId) {
  auto answer = std::make_shared<std::promise<bool>>();
  // Taken before the job is queued, because answer is moved into the job.
  std::future<bool> result = answer->get_future();
  Push(TJob{aTitle, aBody, aEmpId, std::move(answer)});
  return result;
}

void TPushSender::Push(TJob aJob) {
  TJob dropped;
  bool full = false;
  {
    platform::MutexLock lock(fMutex);
    // Checked under the lock, so two first callers cannot start two threads. The new thread waits
    // for fMutex until this job is in the queue.
    if (!fThread.joinable()) {
      fThread = std::thread([this] { Run(); });
    }
    // With 64 jobs waiting, the oldest leaves and the new one enters, so the size stays 64. The
    // push being made is not counted, as Run has already removed it.
    if (fJobs.size() >= kCapacity) {
      dropped = std::move(fJobs.front());
      fJobs.pop_front();
      full = true;
    }
    fJobs.push_back(std::move(aJob));
  }
  fChanged.notifyAll();
  if (full) {
    // Outside the lock: the log write may be slow, the sender need not wait for it.
    WriteLog("Очередь PUSH переполнена, уведомление не отправлено: " + dropped.title);
    // Answered explicitly, or the waiting future would end in a broken-promise error.
    if (dropped.answer) dropped.answer->set_value(false);
  }
}

bool TPushSender::WaitIdle(std::chrono::milliseconds aTimeout) {
  platform::MutexLock lock(fMutex);
  return fChanged.waitFor(fMutex, aTimeout,
                          [this]() REQUIRES(fMutex) { return fJobs.empty() && !fBusy; });
}

void TPushSender::Run() {
  for (;;) {
    TJob job;
    {
      platform::MutexLock lock(fMutex);
      fChanged.wait(fMutex, [this]() REQUIRES(fMutex) { return !fJobs.empty(); });
      job = std::move(fJobs.front());
      fJobs.pop_front();
      // Set under the same lock as the removal, so WaitIdle cannot see an empty queue and an idle
      // sender while this push is still to be made.
      fBusy = true;
    }
    // An exception leaving the thread function would end the process, so it goes to the waiting
    // future or, without one, to the log.
    try {
      const bool sent = TPush::SendPush(job.title, job.body, job.empId);
      if (job.answer) job.answer->set_value(sent);
    } catch (const std::exception& e) {
      if (job.answer) {
        job.answer->set_exception(std::current_exception());
      } else {
        WriteLog(std::string("Ошибка при заполнении виртуальной таблицы ") + e.what());
      }
    } catch (...) {
      if (job.answer) {
        job.answer->set_exception(std::current_exception());
      } else {
        WriteLog("Ошибка при заполнении виртуальной таблицы ");
      }
    }
    {
      platform::MutexLock lock(fMutex);
      fBusy = false;
    }
    fChanged.notifyAll();
  }
}
