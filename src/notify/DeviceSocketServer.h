#pragma once
// IdTCPServer: the device socket channel. Phones may keep a TCP connection open (at most
// kMaxConnections at a time, and TSocketLimits::fMaxPerAddress from one address; a further one is
// closed at once and not reported; one silent for TSocketLimits::fIdleTimeout is closed); every
// line a phone sends is reported and answered with "... message sent from server :)";
// sendMessageThread broadcasts a one-line JSON message to every connected phone. Connects,
// disconnects and the number of connected phones are reported through the status sink
// (TProcSendMessage, the window's log).
//
// Every line is answered, but a connection's lines are reported only up to kReportedLinesPerSecond
// in a second; the rest are counted, and the count goes to the log as one line a second later
// ("сокет сервер, Peer=<ip>:<port>: не показано строк клиента: <n>"), or before the disconnect
// line, so that a phone that floods the channel costs the log twenty-one lines a second.
//
// A connection's text is 7-bit ASCII until it has been sent a broadcast, then UTF-8 in both
// directions. A broadcast and a reply never interleave within a line.
//
// Threads: each connection's handlers run on that connection's own thread; a broadcast on the
// caller's thread, to the connections open when it begins (a copy of the list taken under its
// lock, so the lock is not held during the writes and never a connection half added or removed).
// The status sink is called from all of them and must be thread-safe. Start() and Stop() from the
// owning thread; the destructor stops the server.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "data/HostParams.h"
#include "platform/LineServer.h"
#include "platform/Mutex.h"

// The channel's limits besides the twenty places (the deployment settings give them).
struct TSocketLimits {
  std::size_t fMaxPerAddress = 5;
  std::chrono::milliseconds fIdleTimeout = std::chrono::minutes(5);
};

class TDeviceSocketServer {
 public:
  static constexpr std::size_t kMaxConnections = 20;
  static constexpr int kReportedLinesPerSecond = 20;
  static constexpr const char* kReply = "... message sent from server :)";
  static constexpr const char* kTestMessage = "тестовое сообщение с сервера";

  TDeviceSocketServer();
  ~TDeviceSocketServer();
  TDeviceSocketServer(const TDeviceSocketServer&) = delete;
  TDeviceSocketServer& operator=(const TDeviceSocketServer&) = delete;

  // The status sink (fSendProc); set before Start().
  void SetSendProc(TProcSendMessage aSendProc) { fSendProc = std::move(aSendProc); }

  // Deactivates, binds all local IPv4 addresses on aPort (0: a free port) and activates with the
  // given limits. Throws platform::net::NetError when the port cannot be opened.
  void Start(std::uint16_t aPort, const TSocketLimits& aLimits = {});
  void Stop();  // closes every connection (each reports its disconnect)
  bool Active() const;
  std::uint16_t Port() const;  // the bound port; 0 when inactive
  // Phones connected now, from their connect to their disconnect handler; any thread, without
  // the connection list's lock.
  std::size_t ConnectionCount() const { return fConnected.load(); }

  // Connection events (called by the server on the connection's thread).
  void IdTCPServerConnect(platform::net::LineConnection& AContext);
  void IdTCPServerExecute(platform::net::LineConnection& AContext, const std::string& aLine);
  void IdTCPServerDisconnect(platform::net::LineConnection& AContext);
  void IdTCPServerStatus(const std::string& AStatusText);

  // Broadcasts {"msgWaiter":aMessage,"empId":"<aEmpId>"} to every connection after reporting
  // "Отправляю: " + the JSON text. A failed write ends the broadcast with that error
  // (platform::net::NetError): the connections after it get nothing.
  void sendMessageThread(const std::string& aMessage, int aEmpId);
  // Broadcasts the fixed test line, without a report.
  void sendMsg();
  // Reports the number of connected phones; p_disconnected: one of them is closing.
  void ShowNumberOfClients(bool p_disconnected);

 private:
  // A connection's reports of its lines in the current second.
  struct TLineBudget {
    std::chrono::steady_clock::time_point fSecondStart;
    int fReported = 0;
    std::size_t fSkipped = 0;  // lines of the current second not reported
  };
  // Ends the connection's second once it has passed (aNow: at once) and reports the lines it held
  // back, if any.
  void EndSecond(const platform::net::LineConnection& AContext, bool aNow);
  // Whether the connection's line may be reported in this second (counted as held back if not).
  bool TakeLineReport(const platform::net::LineConnection& AContext);
  void Report(const std::string& aText);
  void Broadcast(const std::string& aLine);

  TProcSendMessage fSendProc;
  std::atomic<std::size_t> fConnected{0};

  // One budget per open connection, from its connect to its disconnect; each is used only by
  // its connection's thread, the map is shared.
  platform::Mutex fBudgetsLock;
  std::map<const platform::net::LineConnection*, TLineBudget> fBudgets GUARDED_BY(fBudgetsLock);

  std::unique_ptr<platform::net::LineServer> fServer;
};
