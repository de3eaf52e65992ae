#include "notify/Classes.Notification.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "data/LogFile.classes.h"
#include "notify/LocalNotification.h"
#include "notify/NotifyStatus.h"
#include "notify/Statements.h"
#include "platform/ServiceManager.h"

std::atomic<bool> FirstPollDone{false};

// ---------------------------------------------------------------------------------------------
// The poller

TNotificationThread::TNotificationThread(platform::db::Connection& aConPush, TConPushLock aLock)
    : fConPush(aConPush), fLockConPush(std::move(aLock)) {}

TNotificationThread::~TNotificationThread() { Stop(); }

void TNotificationThread::Start() {
  if (!fsendMessageThread || !fFunctSendMessageNotification) {
    throw std::logic_error("the poller's handlers must be set before it starts");
  }
  if (fThread.joinable()) throw std::logic_error("the poller is already running");
  {
    platform::MutexLock lock(fStopMutex);
    fStopRequested = false;
  }
  fThread = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // Execute catches everything itself; nothing may leave the thread.
    }
  });
}

void TNotificationThread::Stop() {
  {
    platform::MutexLock lock(fStopMutex);
    fStopRequested = true;
  }
  fStopChanged.notifyAll();
  if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

bool TNotificationThread::WaitPause() {
  platform::MutexLock lock(fStopMutex);
  return !fStopChanged.waitFor(fStopMutex, fPause,
                               [this]() REQUIRES(fStopMutex) { return fStopRequested; });
}

bool TNotificationThread::WaitConfigured() {
  for (;;) {
    {
      std::unique_lock<platform::Mutex> held;
      if (fLockConPush) held = fLockConPush();
      if (!fConPush.params().host.empty()) return true;
    }
    platform::MutexLock lock(fStopMutex);
    if (fStopChanged.waitFor(fStopMutex, kConfigureCheck,
                             [this]() REQUIRES(fStopMutex) { return fStopRequested; })) {
      return false;
    }
  }
}

void TNotificationThread::ExecuteOnKeptSession(platform::db::Query& aQuery) {
  const bool kept = fConPush.connected();
  try {
    aQuery.execute();
  } catch (const platform::db::DbError& e) {
    // The session kept from the last cycle may have been ended by the server while it sat idle
    // (its wait_timeout, a restart): the statement then fails with "gone away" or "lost
    // connection" without having run, and goes once more on a fresh session. Only when that try
    // fails too is the cycle a failed one.
    if (!kept || !e.sessionLost()) throw;
    aQuery.close();
    fConPush.close();
    aQuery.execute();
  }
}

bool TNotificationThread::RunCycle() {
  std::vector<TMessageNotification> lines;
  bool ran = false;
  try {
    {
      std::unique_lock<platform::Mutex> held;
      if (fLockConPush) held = fLockConPush();
      // QueryPush: its text is set once; every cycle runs the same statement.
      if (!fQueryPush) {
        fQueryPush = std::make_unique<platform::db::Query>(fConPush);
        fQueryPush->setSql(notify_sql::kReadyLines);
      }
      platform::db::Query& QueryPush = *fQueryPush;
      try {
        // An unconfigured connection would reach the client library's defaults (a local server).
        if (fConPush.params().host.empty()) {
          throw platform::db::DbError("the connection ConPush is not configured");
        }
        ExecuteOnKeptSession(QueryPush);
        // The columns by name, found once for all rows.
        const auto column = [&QueryPush](std::string_view aName) {
          return QueryPush.fieldIndex(aName);
        };
        if (!QueryPush.eof()) {
          const std::size_t torder = column("torder"), employeeid = column("employeeid"),
                            msgTable = column("msgTable"), msgItems = column("msgItems"),
                            totalsum = column("totalsum");
          lines.reserve(QueryPush.recordCount());
          for (; !QueryPush.eof(); QueryPush.next()) {
            TMessageNotification line;
            line.idTOrder = static_cast<std::int32_t>(QueryPush.field(torder).asInteger());
            line.EmpId = static_cast<std::int32_t>(QueryPush.field(employeeid).asInteger());
            line.msgTable = QueryPush.field(msgTable).asString();
            line.msgItems = QueryPush.field(msgItems).asString();
            line.TotalSum = QueryPush.field(totalsum).asFloat();
            lines.push_back(std::move(line));
          }
        }
        QueryPush.close();
        // Ends the cycle's use of the session: on a list of database nodes, one kept on a later
        // node goes once an earlier one may be back.
        fConPush.giveBack();
      } catch (...) {
        // The session may be dead (the server went away): the next cycle connects afresh.
        QueryPush.close();
        fConPush.close();
        throw;
      }
    }
    ran = true;
    PollerStatus().Ran(lines.size());
  } catch (const std::exception& e) {
    PollerStatus().Failed(e.what());
    WriteLog(std::string("Ошибка при получении уведомлений ") + e.what());
  } catch (...) {
    PollerStatus().Failed("unknown error");
    WriteLog("Ошибка при получении уведомлений ");
  }
  // The handler's pushes of this cycle follow one reading of the local-notification setting.
  TLocalNotificationOnce localNotification;
  for (const TMessageNotification& line : lines) {
    try {
      fFunctSendMessageNotification(line);
    } catch (const std::exception& e) {
      WriteLog(std::string("Ошибка при заполнении виртуальной таблицы ") + e.what());
    } catch (...) {
      WriteLog("Ошибка при заполнении виртуальной таблицы ");
    }
  }
  return ran;
}

void TNotificationThread::Execute() {
  try {
    fsendMessageThread("Thread soket start!", -1);
  } catch (const std::exception& e) {
    WriteLog(std::string("Ошибка отправки сообщения устройствам: ") + e.what());
  } catch (...) {
    WriteLog("Ошибка отправки сообщения устройствам");
  }
  // The host configures ConPush right after the servers start: the first cycle waits for it, so
  // that it neither fails nor loses a whole pause.
  if (!WaitConfigured()) return;
  for (;;) {
    bool ran = RunCycle();
    if (!WaitPause()) break;
    if (ran) FirstPollDone.store(true);
    fCycles.fetch_add(1);
    // A service manager's watchdog is fed by the cycles: a poller that stops gets noticed.
    platform::service::cycleDone();
  }
}
