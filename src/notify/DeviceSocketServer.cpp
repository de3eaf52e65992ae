#include "notify/DeviceSocketServer.h"

#include <nlohmann/json.hpp>

TDeviceSocketServer::TDeviceSocketServer() {
  platform::net::LineServerHandlers handlers;
  handlers.onConnect = [this](platform::net::LineConnection& c) { IdTCPServerConnect(c); };
  handlers.onLine = [this](platform::net::LineConnection& c, const std::string& line) {
    IdTCPServerExecute(c, line);
  };
  handlers.onDisconnect = [this](platform::net::LineConnection& c) { IdTCPServerDisconnect(c); };
  handlers.onTick = [this](platform::net::LineConnection& c) { EndSecond(c, false); };
  handlers.onStatus = [this](platform::net::ServerStatus status, std::uint16_t) {
    // The start is reported by the data module ("сокет сервер запущен"), after all servers.
    if (status == platform::net::ServerStatus::Stopped) IdTCPServerStatus("остановлен");
  };
  fServer = std::make_unique<platform::net::LineServer>(std::move(handlers), kMaxConnections);
}

// Stops while both members still exist: the disconnect handlers this sets off call Report and read
// fServer for the number of phones.
TDeviceSocketServer::~TDeviceSocketServer() { Stop(); }

void TDeviceSocketServer::Start(std::uint16_t aPort, const TSocketLimits& aLimits) {
  fServer->stop();
  fServer->start(aPort, platform::net::LineServerLimits{.connections = kMaxConnections,
                                                        .perAddress = aLimits.fMaxPerAddress,
                                                        .idle = aLimits.fIdleTimeout});
}

void TDeviceSocketServer::Stop() { fServer->stop(); }

bool TDeviceSocketServer::Active() const { return fServer->active(); }

std::uint16_t TDeviceSocketServer::Port() const { return fServer->port(); }

// Without a sink the text is dropped.
void TDeviceSocketServer::Report(const std::string& aText) {
  if (fSendProc) fSendProc(aText);
}

void TDeviceSocketServer::EndSecond(const platform::net::LineConnection& AContext, bool aNow) {
  const auto now = std::chrono::steady_clock::now();
  std::size_t skipped = 0;
  {
    platform::MutexLock lock(fBudgetsLock);
    auto found = fBudgets.find(&AContext);
    if (found == fBudgets.end()) return;
    TLineBudget& budget = found->second;
    if (!aNow && now - budget.fSecondStart < std::chrono::seconds(1)) return;
    skipped = budget.fSkipped;
    budget = TLineBudget{now, 0, 0};
  }
  if (skipped == 0) return;
  Report("сокет сервер, Peer=" + AContext.peerAddress() + ":" +
         std::to_string(AContext.peerPort()) +
         ": не показано строк клиента: " + std::to_string(skipped));
}

bool TDeviceSocketServer::TakeLineReport(const platform::net::LineConnection& AContext) {
  platform::MutexLock lock(fBudgetsLock);
  auto found = fBudgets.find(&AContext);
  if (found == fBudgets.end()) return true;
  TLineBudget& budget = found->second;
  if (budget.fReported < kReportedLinesPerSecond) {
    ++budget.fReported;
    return true;
  }
  ++budget.fSkipped;
  return false;
}

void TDeviceSocketServer::IdTCPServerConnect(platform::net::LineConnection& AContext) {
  fConnected.fetch_add(1);  // the server calls the disconnect handler after this one, always
  {
    platform::MutexLock lock(fBudgetsLock);
    fBudgets[&AContext] = TLineBudget{std::chrono::steady_clock::now(), 0, 0};
  }
  Report("сокет сервер, Client Connected!");
  Report("сокет сервер, Port=" + std::to_string(AContext.localPort()) + " " + "(PeerIP=" +
         AContext.peerAddress() + " - " + "PeerPort=" + std::to_string(AContext.peerPort()) + ")");
  ShowNumberOfClients(false);
}

void TDeviceSocketServer::IdTCPServerExecute(platform::net::LineConnection& AContext,
                                             const std::string& aLine) {
  // Every line is answered; only its report is held back while the connection floods the log.
  EndSecond(AContext, false);
  if (TakeLineReport(AContext)) {
    Report("CLIENT, (Peer=" + AContext.peerAddress() + ":" + std::to_string(AContext.peerPort()) +
           ") " + aLine);
  }
  AContext.writeLine(kReply);
}

void TDeviceSocketServer::IdTCPServerDisconnect(platform::net::LineConnection& AContext) {
  fConnected.fetch_sub(1);
  try {
    EndSecond(AContext, true);  // what the last second held back, before the disconnect line
    Report("сокет сервер, Client Disconnected! Peer=" + AContext.peerAddress() + ":" +
           std::to_string(AContext.peerPort()));
    ShowNumberOfClients(true);
  } catch (const std::exception& e) {
    try {
      Report(std::string("error disconnect: ") + e.what());
    } catch (...) {
    }
  }
  platform::MutexLock lock(fBudgetsLock);
  fBudgets.erase(&AContext);
}

void TDeviceSocketServer::IdTCPServerStatus(const std::string& AStatusText) {
  Report("сокет сервер " + AStatusText);
}

void TDeviceSocketServer::ShowNumberOfClients(bool p_disconnected) {
  std::size_t count = fServer->connectionCount();
  // The test for zero matters because count is unsigned and would wrap round to a huge number.
  // With three phones listed and one closing, 2 is reported.
  if (p_disconnected && count > 0) --count;  // the closing connection is still in the list
  Report(std::to_string(count));
}

void TDeviceSocketServer::Broadcast(const std::string& aLine) {
  // Each write may wait up to its time-out for a slow phone: the list is not held meanwhile, so
  // phones connect and leave while a broadcast runs; one that has left since is passed over.
  for (const auto& connection : fServer->connections()) {
    // Must come before the write: both the JSON text and the test line can hold Cyrillic, which
    // 7-bit ASCII cannot carry.
    connection->setUtf8();
    connection->writeLineIfOpen(aLine);
  }
}

void TDeviceSocketServer::sendMessageThread(const std::string& aMessage, int aEmpId) {
  // The ordered type keeps msgWaiter ahead of empId; the plain json type would sort the keys.
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["msgWaiter"] = aMessage;
  message["empId"] = std::to_string(aEmpId);
  // No indent keeps the JSON on one line, and a line break inside aMessage is escaped, so a phone
  // reads one message per line. Malformed UTF-8 is replaced instead of throwing. Employee 7 gives
  // "empId":"7", a string.
  const std::string text =
      message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  Report("Отправляю: " + text);
  Broadcast(text);
}

void TDeviceSocketServer::sendMsg() { Broadcast(kTestMessage); }
