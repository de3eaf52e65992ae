#pragma once
// The host's parameters as the service core reads them, and the status-line channel to the window.
//
// The control window holds the parameters (Fhost ... fEmpId) and registers itself as the source
// before any server starts; tests and tools register a TFixedHostParams. The first call's fields
// are written once before the servers start; fWpId and fEmpId change on every entry call, so a
// source must answer current() safely from any thread. With no source registered current()
// returns empty strings.

#include <functional>
#include <string>

#include "platform/Mutex.h"

struct THostParams {
  std::string Fhost;
  std::string FDBName;
  std::string FPort;
  std::string FUserName;
  std::string FUserPass;  // never logged or shown
  std::string fTempPath;
  std::string fWpId;
  std::string fEmpId;
};

class IHostParams {
 public:
  virtual ~IHostParams() = default;
  virtual THostParams current() const = 0;
};

// Registers the process-wide source (not owned; it must outlive every reader). nullptr clears it.
void SetHostParamsSource(const IHostParams* aSource);
THostParams CurrentHostParams();

// A source holding a copy; thread-safe.
class TFixedHostParams : public IHostParams {
 public:
  explicit TFixedHostParams(THostParams aParams = {}) : fParams(std::move(aParams)) {}
  THostParams current() const override {
    platform::MutexLock lock(fMutex);
    return fParams;
  }
  void set(THostParams aParams) {
    platform::MutexLock lock(fMutex);
    fParams = std::move(aParams);
  }

 private:
  mutable platform::Mutex fMutex;
  THostParams fParams GUARDED_BY(fMutex);
};

// A procedure taking one status text (the data module's fSendProc appends it to the window's log).
using TProcSendMessage = std::function<void(const std::string&)>;
