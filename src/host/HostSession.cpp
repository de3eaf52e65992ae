#include "host/HostSession.h"

#include <exception>

#include "host/HostTexts.h"
#include "host/WaiterAccount.h"
#include "host/uDM.h"
#include "platform/LogEcho.h"
#include "trivodesk/version.h"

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
  sendMessage(std::string(host_texts::kVersionPrefix) + trivodesk::kVersionText);
  sendMessage(host_texts::kInfoEnd);
  // The service core reads the parameters from here; set before any server starts.
  SetHostParamsSource(this);
  fRegistered = true;

  fDM = fOwnDM ? fOwnDM.get() : &TDM::CreateInstance();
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
  ReprovisionWaiterAccount();
  ReportServerFindings();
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
  // What would keep the service from working on this server, each with what to do; after the
  // provisioning, so that the phones' new account is among what is checked.
  fAccount->CheckServer();
}

void THostSession::RaiseConnectionLimit() {
  // Server-wide; a failure is an error line with the grant operation's text, and the call goes on.
  fAccount->ExecGrantStatement(kMaxConnections);
}
