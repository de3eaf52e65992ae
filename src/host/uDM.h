#pragma once
// TDM: the data module. It owns what the service runs on: the twenty-one database connections
// (the ring con1..con20 of the query helper and the poller's own ConPush), the REST frame and its
// HTTP server (fServer), the status sink fSendProc, and the slots of the notification subsystem
// (the memory table, the socket server and the poller thread join startSocketServer there).
//
// One data module per process, created by the host session's first call and never destroyed
// while the library is loaded (Instance()); tests may create their own, which stop their servers
// when destroyed.
//
// Threads: constructed and started on the host's calling thread. fSendProc and fAddLog are set
// once by startSocketServer before any server thread starts and are not changed afterwards, so
// server threads call them without a lock. ConPush belongs to the poller thread; whoever else
// touches it (connection set-up) holds LockConPush() meanwhile, and so does the poller around
// each of its uses.

#include <cstdint>
#include <memory>
#include <string>

#include "data/HostParams.h"
#include "host/WaiterAccount.h"
#include "notify/Classes.Notification.h"
#include "notify/DeviceSocketServer.h"
#include "platform/Database.h"
#include "platform/Mutex.h"

namespace platform::http {
class HttpServer;
}
class TDMWeb;

class TDM {
 public:
  TDM();   // DataModuleCreate: the server objects exist, nothing listens yet
  ~TDM();  // DataModuleDestroy: stops the servers
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // The process's data module: Instance() is null until CreateInstance(); CreateInstance() makes
  // it once and returns the same object afterwards.
  static TDM* Instance();
  static TDM& CreateInstance();

  // The ring connection conN (1..20) and the poller's connection.
  platform::db::Connection& con(int aNumber);
  platform::db::Connection ConPush;
  std::unique_lock<platform::Mutex> LockConPush() { return std::unique_lock(fConPushLock); }

  // The local-address watcher: the workstation's first local IPv4 address, "" when none.
  std::string LocalIPv4() const;

  // Opens the notification memory table mtShowOrder (the local notification queue).
  void OpenShowOrder();

  // The device socket server and its broadcast (the poller's fsendMessageThread).
  TDeviceSocketServer IdTCPServer;
  void sendMessageThread(const std::string& aMessage, int aEmpId);
  // The poller's fFunctSendMessageNotification: queues a ready line once and has it pushed.
  bool GetTOrderToMemTable(const TMessageNotification& MessageData);

  // Keeps the sinks, then starts the socket server, the HTTP server and the poller, and reports
  // "сокет сервер запущен" when the socket server listens. A server that cannot start is reported
  // through aAddLog (or aSendProc when there is none) and does not stop the others. Called once,
  // by the first GetInstance.
  void startSocketServer(TProcSendMessage aSendProc, TProcAddLog aAddLog = {});

  // True once the HTTP server listens; the port it listens on (0 before).
  bool HttpActive() const;
  std::uint16_t HttpPort() const;
  // The service manager's STATUS= text: the REST address and the phones on the socket channel.
  std::string ServiceStatus() const;

  TProcSendMessage fSendProc;
  TProcAddLog fAddLog;
  std::unique_ptr<TDMWeb> fWeb;
  std::unique_ptr<platform::http::HttpServer> fServer;
  std::unique_ptr<TNotificationThread> fNotificationThread;

 private:
  void ReportError(const std::string& aOperation, const std::string& aMessage) const;
  void StartSocketServer();
  void StartHttpServer();
  void StartPoller();

  platform::Mutex fConPushLock;
};
