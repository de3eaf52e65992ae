#pragma once
// IdTCPServer: the device socket channel. Phones may keep a TCP connection open (at most
// kMaxConnections at a time; a further one is closed at once and not reported); every line a phone
// sends is reported and answered with "... message sent from server :)"; sendMessageThread
// broadcasts a one-line JSON message to every connected phone. Connects, disconnects and the number
// of connected phones are reported through the status sink (TProcSendMessage, the window's log).
//
// A connection's text is 7-bit ASCII until it has been sent a broadcast, then UTF-8 in both
// directions. A broadcast and a reply never interleave within a line.
//
// Threads: each connection's handlers run on that connection's own thread; a broadcast on the
// caller's thread, to the connections open when it begins (a copy of the list taken under its
// lock, so the lock is not held during the writes and never a connection half added or removed).
// The status sink is called from all of them and must be thread-safe. Start() and Stop() from the
// owning thread; the destructor stops the server.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "data/HostParams.h"
#include "platform/LineServer.h"

class TDeviceSocketServer {
 public:
  static constexpr std::size_t kMaxConnections = 20;
  static constexpr const char* kReply = "... message sent from server :)";
  static constexpr const char* kTestMessage = "тестовое сообщение с сервера";

  TDeviceSocketServer();
  ~TDeviceSocketServer();
  TDeviceSocketServer(const TDeviceSocketServer&) = delete;
  TDeviceSocketServer& operator=(const TDeviceSocketServer&) = delete;

  // The status sink (fSendProc); set before Start().
  void SetSendProc(TProcSendMessage aSendProc) { fSendProc = std::move(aSendProc); }

  // Deactivates, binds all local IPv4 addresses on aPort (0: a free port) and activates. Throws
  // platform::net::NetError when the port cannot be opened.
  void Start(std::uint16_t aPort);
  void Stop();  // closes every connection (each reports its disconnect)
  bool Active() const;
  std::uint16_t Port() const;           // the bound port; 0 when inactive
  std::size_t ConnectionCount() const;  // phones connected now (any thread)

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
  void Report(const std::string& aText);
  void Broadcast(const std::string& aLine);

  TProcSendMessage fSendProc;
  std::unique_ptr<platform::net::LineServer> fServer;
};
