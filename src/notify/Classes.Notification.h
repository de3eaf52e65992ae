#pragma once
// The ready-dish poller and the record it hands on.
//
// TNotificationThread runs one statement (Statements.h, kReadyLines) every five seconds on its
// own connection ConPush and hands every row, as a TMessageNotification, to
// fFunctSendMessageNotification (the queue's GetTOrderToMemTable). It announces itself once
// through fsendMessageThread (the socket channel's broadcast). Telling new lines from known ones
// is the handler's work: the statement returns the same ready lines on every cycle. The handler
// calls of one cycle run inside one TLocalNotificationOnce scope (utils.h): the cycle reads the
// local-notification setting at most once, however many lines it hands on.
//
// ConPush stays connected from one cycle to the next. When the server has ended that session
// meanwhile (its wait_timeout shorter than the pause, a restart), the statement, which then never
// ran, goes once more on a fresh session; only a failure of that second try fails the cycle.
//
// Failures never end the thread: a cycle whose statement fails writes one log line
// ("Ошибка при получении уведомлений " + the message), closes ConPush so that the next cycle
// connects afresh (polling resumes by itself once the database is back), and counts as a cycle
// without rows. A failing log write, a throwing handler or a failing start-up broadcast is
// swallowed the same way.
//
// Every cycle's outcome (its time, the rows or the error) goes to PollerStatus() (NotifyStatus.h).
//
// The first cycle waits until ConPush is configured (the host configures it right after the
// servers start; the poller checks every 50 ms under the connection's lock), so a normal start
// logs no failed cycle and polls at once. FirstPollDone becomes true after the first cycle whose
// statement ran, once its pause is over, and stays true; the push sender sends nothing before (so
// the lines ready at start-up are queued but not pushed). A first cycle that fails (the database
// unreachable) does not count.
//
// Threads: Start() and Stop() from the owning thread; the handlers are called on the poller's
// thread. There is no stop in the service's own life: the thread polls until the process ends.
// Stop() exists for tests and for the destructor, so that destroying the object never leaves a
// running thread behind.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Database.h"
#include "platform/Mutex.h"

// One ready order line, passed by value.
struct TMessageNotification {
  std::int32_t idTOrder = 0;  // t_order.id
  std::int32_t EmpId = 0;     // d_order.employeeid; 0 when NULL
  std::string msgTable;
  std::string msgItems;
  double TotalSum = 0;  // d_order.totalsum; 0 when NULL
};

// Sends a text message to the connected devices (the socket channel's sendMessageThread).
using TProcSendMessageNotification = std::function<void(const std::string& aMessage, int aEmpId)>;
// Takes one ready line (the queue's GetTOrderToMemTable); the result is not used.
using TFunctSendMessageNotification = std::function<bool(const TMessageNotification& MessageData)>;

// False when the library is loaded; see above. Written by the poller only.
extern std::atomic<bool> FirstPollDone;

// Locks ConPush for one use: the host holds the same lock while it configures and opens the
// connection, so the host's set-up and a poller cycle never overlap. The lock is handed out, so
// the thread-safety analysis does not follow it.
using TConPushLock = std::function<std::unique_lock<platform::Mutex>()>;

class TNotificationThread {
 public:
  // aConPush is not owned and must outlive the thread; aLock guards each use of it.
  TNotificationThread(platform::db::Connection& aConPush, TConPushLock aLock);
  ~TNotificationThread();  // Stop()
  TNotificationThread(const TNotificationThread&) = delete;
  TNotificationThread& operator=(const TNotificationThread&) = delete;

  // Set both before Start(): the thread's first act calls fsendMessageThread.
  TProcSendMessageNotification fsendMessageThread;
  TFunctSendMessageNotification fFunctSendMessageNotification;

  // Runs Execute on a new thread. Throws std::logic_error when a handler is missing or the thread
  // was started before.
  void Start();
  // Ends the loop at its next pause (or at once when it is pausing) and joins the thread.
  void Stop();
  bool Running() const { return fThread.joinable(); }

  // The pause between cycles (5000 ms); tests shorten it before Start().
  void SetPause(std::chrono::milliseconds aPause) { fPause = aPause; }
  // Cycles completed so far (after their pause); for tests and benchmarks.
  std::uint64_t CycleCount() const { return fCycles.load(); }

  // One cycle without the pause: runs the statement and hands on its rows. Returns false when
  // the statement failed (logged). Used by Execute, and by the benchmark while no thread runs.
  bool RunCycle();

 protected:
  void Execute();

 private:
  // Runs the statement on ConPush; once more on a fresh session when the kept one had ended.
  void ExecuteOnKeptSession(platform::db::Query& aQuery);
  bool WaitPause();       // false when a stop was requested
  bool WaitConfigured();  // until ConPush has a server; false when a stop was requested
  static constexpr std::chrono::milliseconds kConfigureCheck{50};

  platform::db::Connection& fConPush;
  TConPushLock fLockConPush;
  std::unique_ptr<platform::db::Query> fQueryPush;  // on ConPush; used by the poller's thread only
  std::chrono::milliseconds fPause{5000};
  std::atomic<std::uint64_t> fCycles{0};
  std::thread fThread;

  // State below is protected by fStopMutex.
  platform::Mutex fStopMutex;
  platform::CondVar fStopChanged;
  bool fStopRequested GUARDED_BY(fStopMutex) = false;
};
