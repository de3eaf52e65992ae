#include "host/HostSession.h"

#include <exception>

#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "host/HostTexts.h"
#include "host/QrImage.h"
#include "host/WaiterAccount.h"
#include "host/uDM.h"
#include "notify/NotifyStatus.h"
#include "notify/ShowOrderTable.h"
#include "platform/Database.h"
#include "platform/DeploymentSettings.h"
#include "platform/LibraryVersion.h"
#include "platform/LogEcho.h"
#include "platform/Network.h"
#include "platform/Outcome.h"

namespace {

constexpr const char* kMaxConnections = "set global max_connections = 600;";

// Created once and never destroyed: server threads report to it until the process ends.
THostSession* gSession = nullptr;

}  // namespace

THostSession::THostSession(THostParams aFirstCall, std::unique_ptr<TDM> aDataModule)
    : fParams(std::move(aFirstCall)), fOwnDM(std::move(aDataModule)) {
  fParams.fEmpId.clear();  // the ids are the calls' own
}

THostSession::~THostSession() {
  // The servers report to this session: they stop before anything else goes.
  fOwnDM.reset();
  fAccount.reset();
  if (fRegistered) SetHostParamsSource(nullptr);
}

THostSession* THostSession::Instance() { return gSession; }

THostSession& THostSession::CreateInstance(THostParams aFirstCall) {
  if (gSession == nullptr) gSession = new THostSession(std::move(aFirstCall));
  return *gSession;
}

int THostSession::SubscribeLog(TLogSubscriber aSubscriber) {
  platform::MutexLock lock(fLogLock);
  const int id = fNextSubscription++;
  fLogSubscribers.emplace_back(id, std::move(aSubscriber));
  return id;
}

void THostSession::UnsubscribeLog(int aSubscription) {
  platform::MutexLock lock(fLogLock);
  std::erase_if(fLogSubscribers,
                [aSubscription](const auto& s) { return s.first == aSubscription; });
}

void THostSession::SubscribePairing(TPairingSubscriber aSubscriber) {
  fPairingSubscribers.push_back(std::move(aSubscriber));
}

void THostSession::Publish(const TLogLine& aLine) {
  platform::MutexLock lock(fLogLock);
  // The copy on standard error comes in the same order, when the host asked for it.
  platform::logecho::write(aLine.text, aLine.error ? platform::logecho::Severity::Error
                                                   : platform::logecho::Severity::Info);
  for (const auto& [id, subscriber] : fLogSubscribers) subscriber(aLine);
}

void THostSession::sendMessage(const std::string& aMessage) { Publish(TLogLine{aMessage, false}); }

void THostSession::AddLog(const std::string& aOperation, const std::string& aMes) {
  Publish(TLogLine{FormatErrorLine(aOperation, aMes), true});
}

THostParams THostSession::current() const {
  platform::MutexLock lock(fParamsLock);
  return fParams;
}

void THostSession::Call(const std::string& aWpId, const std::string& aEmpId) {
  if (!fStarted) Start();
  Refresh(aWpId, aEmpId);
}

// ---------------------------------------------------------------------------------------------
// First call: the version block, the parameters' source, the data module and its servers

void THostSession::Start() {
  fStarted = true;
  sendMessage(host_texts::kInfoBegin);
  sendMessage(std::string(host_texts::kVersionPrefix) + platform::libraryVersionText());
  sendMessage(host_texts::kInfoEnd);
  // The service core reads the parameters from here; set before any server starts.
  SetHostParamsSource(this);
  fRegistered = true;

  fStartedAt.store(platform::wallClockMillis());
  fDM = fOwnDM ? fOwnDM.get() : &TDM::CreateInstance();
  // Before the HTTP server starts: it serves the status pages beside the REST frame.
  bool statusPage = false;
  try {
    statusPage = platform::DeploymentSettings::current().statusPage;
    // The settings do not change while the process runs: the way is read once, here.
    switch (TPushStatus::ConfiguredWay()) {
      case TPushWay::None:
        fPushWay = "none";
        break;
      case TPushWay::ServerKey:
        fPushWay = "serverKey";
        break;
      case TPushWay::ServiceAccount:
        fPushWay = "serviceAccount";
        break;
    }
  } catch (const std::exception&) {
    // Bad settings: the servers report them as they start (and do not start).
  }
  fDM->SetStatusPage(std::make_shared<TStatusPage>([this] { return StatusFacts(); }, statusPage));
  fAccount = std::make_unique<TWaiterAccount>(
      *fDM, *this, [this](const std::string& aOperation, const std::string& aMessage) {
        AddLog(aOperation, aMessage);
      });
  fDM->OpenShowOrder();
  fDM->startSocketServer([this](const std::string& aMessage) { sendMessage(aMessage); },
                         [this](const std::string& aOperation, const std::string& aMessage) {
                           AddLog(aOperation, aMessage);
                         });
}

// ---------------------------------------------------------------------------------------------
// Every call: the ids, the information block, the pairing code, the account, the limit

void THostSession::Refresh(const std::string& aWpId, const std::string& aEmpId) {
  {
    platform::MutexLock lock(fParamsLock);
    fParams.fWpId = aWpId;
    fParams.fEmpId = aEmpId;
  }
  WriteInformationBlock();
  BuildPairingCode();
  ReportServerFindings();
  ReprovisionWaiterAccount();
  CheckWaiterLogin();
  RaiseConnectionLimit();
}

void THostSession::WriteInformationBlock() {
  const THostParams p = current();
  sendMessage(host_texts::kInfoBegin);
  sendMessage(FillText(host_texts::kLocalIp, fDM->LocalIPv4()));
  sendMessage(FillText(host_texts::kDbHost, p.Fhost));
  sendMessage(FillText(host_texts::kWorkplace, p.fWpId));
  sendMessage(FillText(host_texts::kEmployee, p.fEmpId));
  sendMessage(host_texts::kInfoEnd);
}

void THostSession::NotifyPairing(const TPairingEvent& aEvent) {
  for (const TPairingSubscriber& subscriber : fPairingSubscribers) subscriber(aEvent);
}

void THostSession::BuildPairingCode() {
  NotifyPairing(TPairingEvent{TPairingState::Building, host_texts::kQrBuilding, {}});
  const THostParams p = current();
  if (p.fWpId.empty()) {
    // The previous code and payload stay; the view shows the text instead.
    const std::string text = host_texts::kNoWorkplace + p.fWpId;
    AddLog(host_texts::kOpReadWorkplace, text);
    NotifyPairing(TPairingEvent{TPairingState::Failed, text, {}});
    return;
  }
  const std::string payload = FormatPairingPayload(fDM->LocalIPv4(), p.fWpId, p.fEmpId);
  TQrMatrix code;
  try {
    code = EncodePairingSymbol(payload);
  } catch (const std::exception& e) {
    AddLog(host_texts::kOpBuildQr, e.what());
    NotifyPairing(TPairingEvent{TPairingState::Failed, e.what(), {}});
    return;
  }
  fPairingPayload = payload;
  fPairingCode = code;
  SharePairing(payload, code);
  NotifyPairing(TPairingEvent{TPairingState::Built, payload, std::move(code)});
}

void THostSession::ReprovisionWaiterAccount() {
  // Not a condition: the drop answers false ("no account is left") on every path, also when it
  // could not connect or its statements failed. So the account is dropped and then created
  // afresh on every call, which leaves it with exactly its grants whatever it held before.
  fAccount->DropWaiterAccount();
  fAccount->CreateWaiterAccount();
}

void THostSession::ReportServerFindings() {
  // What would keep the service from working on this server, each with what to do, one line per
  // problem; before the account's statements, whose failures they explain (and whose grants on
  // missing tables they spare).
  fAccount->CheckServer();
}

void THostSession::CheckWaiterLogin() {
  // After the provisioning: the phones' new account is what is checked.
  fAccount->CheckWaiterLogin();
}

void THostSession::RaiseConnectionLimit() {
  // Server-wide; a failure is an error line with the grant operation's text, and the call goes on.
  platform::db::ConnectionParams params = TConnectionRing::instance().connection(1).params();
  if (params.host.find(',') == std::string::npos) {
    fAccount->ExecGrantStatement(kMaxConnections);
    return;
  }
  // A cluster's nodes each keep their own limit (the account and its grants replicate, a global
  // variable does not): each node of the list that answers gets it, and the log says which.
  std::vector<platform::db::DbNode> nodes;
  try {
    nodes = platform::db::parseHostList(params.host, params.port);
  } catch (const std::exception& e) {
    AddLog(host_texts::kOpGrant, e.what());
    return;
  }
  for (const platform::db::DbNode& node : nodes) {
    platform::db::ConnectionParams one = params;
    one.host = node.host;
    one.port = node.port;
    try {
      platform::db::Connection connection(one);
      platform::db::Query query(connection);
      query.setSql(kMaxConnections);
      query.execute();
      sendMessage("Лимит соединений узла БД " + node.name() + " поднят до 600");
    } catch (const std::exception& e) {
      AddLog(host_texts::kOpGrant, "узел БД " + node.name() + ": " + e.what());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The status page's facts

void THostSession::SharePairing(const std::string& aPayload, const TQrMatrix& aCode) {
  // The picture the page shows is drawn from the very matrix the window draws.
  constexpr int kModulePixels = 8;
  auto share = std::make_shared<const TPairingShare>(
      TPairingShare{aPayload, QrPngDataUrl(aCode, kModulePixels)});
  platform::MutexLock lock(fPairingShareLock);
  fPairingShare = std::move(share);
}

TStatusFacts THostSession::StatusFacts() const {
  TStatusFacts f;
  f.version = platform::libraryVersionText();
  f.now = platform::wallClockMillis();
  f.runningSince = fStartedAt.load();
  std::shared_ptr<const TPairingShare> pairing;
  {
    platform::MutexLock lock(fPairingShareLock);
    pairing = fPairingShare;
  }
  if (pairing) {
    f.pairingPayload = pairing->payload;
    f.pairingImageUrl = pairing->imageUrl;
  }
  f.address = platform::firstLocalIPv4();
  if (fDM != nullptr) {
    f.restPort = fDM->HttpPort();
    f.socketPort = fDM->IdTCPServer.Port();
    f.socketPhones = fDM->IdTCPServer.ConnectionCount();
    if (fDM->fWeb) f.restSessionsLastMinute = fDM->fWeb->Sessions().OpenedLastMinute();
  }
  f.queueLength = mtShowOrder().StoredCount();

  const TPollerStatus::TCycle cycle = PollerStatus().Last();
  f.pollerCycleAt = cycle.at;
  f.pollerOk = cycle.ok;
  f.pollerRows = cycle.rows;
  f.pollerError = cycle.error;

  const platform::LastOutcome::Snapshot database = platform::db::reachability().snapshot();
  f.databaseContactAt = database.lastSuccessAt;
  f.databaseErrorAt = database.lastFailureAt;
  f.databaseError = database.failure;

  f.pushWay = fPushWay;
  const TPushStatus::TLast push = PushStatus().Last();
  f.pushAt = push.at;
  if (push.at != 0) {
    switch (push.result) {
      case TPushStatus::TResult::Sent:
        f.pushOutcome = "sent";
        break;
      case TPushStatus::TResult::Failed:
        f.pushOutcome = "failed";
        break;
      case TPushStatus::TResult::Skipped:
        f.pushOutcome = "skipped";
        break;
    }
    f.pushDetail = push.detail;
  }
  return f;
}
