#pragma once
// THostSession: the host's service without a window. It holds the host parameters, brings the
// service up on its first call (the data module, the notification queue, the socket server, the
// HTTP server, the poller and the waiter account's provisioning) and runs the refresh sequence on
// every call of the entry: the ids, the information block, the pairing code, the server check's
// findings, the waiter account (and whether it can log in), the server's connection limit. It is
// the status sink of the servers and the poller.
//
// Views subscribe to it: to the log (every status and error line) and to the pairing code (its
// build steps). The control window is one such view; a host program without Qt may use the
// session alone and subscribe to both.
//
// Ownership: the plug-in's session is process-wide (CreateInstance) and never destroyed while
// the library is loaded, like the data module it starts. A session made with a data module of
// its own owns it and stops its servers first when destroyed (tests).
//
// Threads: Call(), the pairing accessors and the pairing subscribers belong to the host's calling
// thread. StatusFacts() is safe from any thread. sendMessage and AddLog are called from every
// thread (the servers' and the poller's included); each line is handed to every log subscriber at
// once, on the reporting thread, in the order the session takes the lines. A log subscriber must
// return quickly and must not call back into the session's log or subscriptions. current() is safe
// from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/HostParams.h"
#include "host/QrSymbol.h"
#include "host/StatusPage.h"
#include "platform/Mutex.h"

class TDM;
class TWaiterAccount;

class THostSession : public IHostParams {
 public:
  // One line of the log. error: an error line of AddLog (a window then shows its log page).
  struct TLogLine {
    std::string text;
    bool error = false;
  };
  using TLogSubscriber = std::function<void(const TLogLine&)>;

  // The pairing code's build on every call: Building first, then Failed (no code; text is the
  // status to show instead, the previous code stays) or Built (text is the payload, code the new
  // symbol with its quiet zone).
  enum class TPairingState { Building, Failed, Built };
  struct TPairingEvent {
    TPairingState state = TPairingState::Building;
    std::string text;
    TQrMatrix code;
  };
  using TPairingSubscriber = std::function<void(const TPairingEvent&)>;

  // The first call's parameters (fEmpId is taken by Call). aDataModule: the data module to start
  // and own; null: the process's own (TDM::CreateInstance), started on the first call.
  explicit THostSession(THostParams aFirstCall, std::unique_ptr<TDM> aDataModule = nullptr);
  ~THostSession() override;
  THostSession(const THostSession&) = delete;
  THostSession& operator=(const THostSession&) = delete;

  // The plug-in's session: null until CreateInstance; CreateInstance makes it once from the first
  // call's parameters and returns the same session afterwards (later parameters are ignored).
  static THostSession* Instance();
  static THostSession& CreateInstance(THostParams aFirstCall);

  // Subscriptions; the returned number ends one. Subscribe before the first Call to get every
  // line from the version block on.
  int SubscribeLog(TLogSubscriber aSubscriber);
  void UnsubscribeLog(int aSubscription);
  void SubscribePairing(TPairingSubscriber aSubscriber);

  // One call of the entry. The first call writes the version block, registers the session as
  // the source of the host parameters and starts the service; every call then runs the refresh
  // sequence with the call's ids. Errors of its steps go to the log; nothing is thrown.
  void Call(const std::string& aWpId, const std::string& aEmpId);
  bool Started() const { return fStarted; }

  // The log: a status line as it stands, and the error line "<date time>: во время операции:
  // <operation>; возникла ошибка: <text>".
  void sendMessage(const std::string& aMessage);
  void AddLog(const std::string& aOperation, const std::string& aMes);

  // IHostParams: the first call's parameters with the latest call's ids.
  THostParams current() const override;

  // The latest pairing code that was built, and its payload ("" and an empty code before).
  std::string PairingPayload() const { return fPairingPayload; }
  const TQrMatrix& PairingCode() const { return fPairingCode; }

  // The data module the session started (null before the first call).
  TDM* DataModule() const { return fDM; }

  // What the status page shows, from any thread: the session's own facts (version, start, the
  // pairing code as built last) and the records the services keep for status readers. Takes no
  // lock a phone's request waits for and does no I/O beyond reading the local addresses.
  TStatusFacts StatusFacts() const;

 private:
  void Start();
  void Refresh(const std::string& aWpId, const std::string& aEmpId);
  void WriteInformationBlock();
  void BuildPairingCode();
  void ReprovisionWaiterAccount();
  void ReportServerFindings();
  void CheckWaiterLogin();
  void RaiseConnectionLimit();
  void NotifyPairing(const TPairingEvent& aEvent);
  void SharePairing(const std::string& aPayload, const TQrMatrix& aCode);
  void Publish(const TLogLine& aLine);

  // Host parameters: written on the calling thread, read anywhere through current().
  mutable platform::Mutex fParamsLock;
  THostParams fParams GUARDED_BY(fParamsLock);

  // Log subscribers, called under the lock so that one that is ended is not called afterwards.
  platform::Mutex fLogLock;
  std::vector<std::pair<int, TLogSubscriber>> fLogSubscribers GUARDED_BY(fLogLock);
  int fNextSubscription GUARDED_BY(fLogLock) = 1;

  // Calling thread only.
  std::vector<TPairingSubscriber> fPairingSubscribers;
  std::string fPairingPayload;
  TQrMatrix fPairingCode;
  bool fStarted = false;
  bool fRegistered = false;  // the source of the host parameters

  // The last pairing code for status readers: replaced whole on the calling thread; the lock is
  // held only to copy the pointer.
  struct TPairingShare {
    std::string payload;
    std::string imageUrl;  // PNG data URL
  };
  mutable platform::Mutex fPairingShareLock;
  std::shared_ptr<const TPairingShare> fPairingShare GUARDED_BY(fPairingShareLock);
  std::atomic<std::int64_t> fStartedAt{0};  // wall-clock ms of the first call
  std::string fPushWay = "none";            // written before the servers start, then read only

  TDM* fDM = nullptr;
  std::unique_ptr<TWaiterAccount> fAccount;
  std::unique_ptr<TDM> fOwnDM;  // last member: its servers stop first
};
