#include "host/uDM.h"

#include <chrono>
#include <exception>

#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "host/HostTexts.h"
#include "host/ServiceCatalogue.h"
#include "host/StatusPage.h"
#include "notify/Classes.Push.h"
#include "notify/ShowOrderTable.h"
#include "platform/DeploymentSettings.h"
#include "platform/HttpServer.h"
#include "platform/Network.h"
#include "platform/ServiceManager.h"

namespace {

// Created once and never destroyed: server threads may run until the process ends.
TDM* gDM = nullptr;

}  // namespace

TDM::TDM() = default;

TDM::~TDM() {
  SetLogFailureSink({});
  // DataModuleDestroy: the servers stop (members go in reverse order: the poller, the socket
  // server, the HTTP server, then the frame it calls).
  platform::service::setStatusSource({});
  fNotificationThread.reset();
  IdTCPServer.Stop();
  if (fServer) fServer->stop();
}

TDM* TDM::Instance() { return gDM; }

TDM& TDM::CreateInstance() {
  if (gDM == nullptr) gDM = new TDM();
  return *gDM;
}

platform::db::Connection& TDM::con(int aNumber) {
  return TConnectionRing::instance().connection(aNumber);
}

std::string TDM::LocalIPv4() const { return platform::firstLocalIPv4(); }

void TDM::OpenShowOrder() { mtShowOrder().Open(); }

void TDM::sendMessageThread(const std::string& aMessage, int aEmpId) {
  IdTCPServer.sendMessageThread(aMessage, aEmpId);
}

bool TDM::GetTOrderToMemTable(const TMessageNotification& MessageData) {
  return ::GetTOrderToMemTable(MessageData);
}

void TDM::ReportError(const std::string& aOperation, const std::string& aMessage) const {
  if (fAddLog) {
    fAddLog(aOperation, aMessage);
  } else if (fSendProc) {
    fSendProc(FormatErrorLine(aOperation, aMessage));
  }
}

void TDM::startSocketServer(TProcSendMessage aSendProc, TProcAddLog aAddLog) {
  fSendProc = std::move(aSendProc);
  fAddLog = std::move(aAddLog);
  // A log line that cannot be written shows in the window (at most once a minute).
  SetLogFailureSink(
      [this](const std::string& aError) { ReportError(host_texts::kOpWriteLogFile, aError); });
  StartSocketServer();
  StartHttpServer();
  StartPoller();
  // What a service manager shows for the service (nothing happens under a POS host).
  platform::service::setStatusSource([this] { return ServiceStatus(); });
  // A socket server that could not open its port has been reported as such; it did not start.
  if (fSendProc && IdTCPServer.Active()) fSendProc(host_texts::kSocketServerStarted);
  // Which push settings are in force, when both ways are configured.
  if (const std::string notice = TPush::ModeNotice(); fSendProc && !notice.empty()) {
    fSendProc(notice);
  }
}

void TDM::StartSocketServer() {
  std::string operation = host_texts::kOpStartSocket;
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    operation += " (порт " + std::to_string(settings.socketPort) + ")";
    IdTCPServer.SetSendProc(fSendProc);
    IdTCPServer.Start(settings.socketPort,
                      TSocketLimits{settings.socketMaxConnectionsPerAddress,
                                    std::chrono::seconds(settings.socketIdleTimeout)});
  } catch (const std::exception& e) {
    // The host goes on without the device channel; the window's log says why.
    ReportError(operation, e.what());
  }
}

void TDM::StartPoller() {
  if (fNotificationThread) return;
  try {
    auto poller = std::make_unique<TNotificationThread>(ConPush, [this] { return LockConPush(); });
    // Both handlers before the thread runs: its first act is the broadcast.
    poller->fsendMessageThread = [this](const std::string& aMessage, int aEmpId) {
      sendMessageThread(aMessage, aEmpId);
    };
    poller->fFunctSendMessageNotification = [this](const TMessageNotification& MessageData) {
      return GetTOrderToMemTable(MessageData);
    };
    poller->Start();
    fNotificationThread = std::move(poller);
  } catch (const std::exception& e) {
    ReportError(host_texts::kOpStartPoller, e.what());
  }
}

void TDM::StartHttpServer() {
  if (HttpActive()) return;
  std::string operation = host_texts::kOpStartHttp;
  try {
    const platform::DeploymentSettings& settings = platform::DeploymentSettings::current();
    operation += " (порт " + std::to_string(settings.httpPort) + ")";
    if (!fWeb) fWeb = std::make_unique<TDMWeb>(ServiceCatalogue());
    platform::http::ServerOptions options;
    options.port = settings.httpPort;
    options.maxConnectionsPerAddress = settings.httpMaxConnectionsPerAddress;
    // The liveness check and the status pages need no database: they are answered on a reserve
    // place even while saves that wait for a stalled database hold every other place.
    options.reserveFor = [status = fStatusPage](std::string_view aMethod,
                                                std::string_view aTarget) {
      return TDMWeb::NeedsNoDatabase(aMethod, aTarget) ||
             (status && status->Serves(aMethod, aTarget));
    };
    TDMWeb* web = fWeb.get();
    auto server = std::make_unique<platform::http::HttpServer>(
        [web, status = fStatusPage](platform::http::Request& aRequest) {
          // The status pages live outside /datasnap, where the frame answers nothing but 404.
          if (status) {
            if (auto page = status->Serve(aRequest)) return std::move(*page);
          }
          return web->HandleRequest(std::move(aRequest));
        },
        options,
        [this](const std::string& aStatus) {
          if (fSendProc) fSendProc(aStatus);
        });
    server->start();
    fHttpPort.store(server->port());
    fServer = std::move(server);
  } catch (const std::exception& e) {
    // The host goes on without the REST service; the window's log says why.
    ReportError(operation, e.what());
  }
}

std::string TDM::ServiceStatus() const {
  const std::size_t phones = IdTCPServer.ConnectionCount();
  std::string address = LocalIPv4();
  if (address.empty()) address = "127.0.0.1";
  std::string text = HttpActive() ? "serving http://" + address + ":" + std::to_string(HttpPort()) +
                                        "/datasnap/rest/TServerWaiterClass/"
                                  : std::string("the REST service is not running");
  return text + ", " + std::to_string(phones) + (phones == 1 ? " phone" : " phones") + " connected";
}

// From the atomic: the service manager asks from the poller thread, which may run while the host
// thread sets fServer.
bool TDM::HttpActive() const { return fHttpPort.load() != 0; }
