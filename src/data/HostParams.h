#pragma once
// The host's parameters as the service core reads them, and the status-line channel to the log.
//
// The host session (host/HostSession.h) holds the parameters (Fhost ... fEmpId) and registers
// itself as the source before any server starts; tests and tools register a TFixedHostParams.
// The first call's fields are written once before the servers start; fWpId and fEmpId change on
// every entry call, so a source must answer current() safely from any thread. With no source
// registered current() returns empty strings.

#include <functional>
#include <stdexcept>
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

// A host parameter that cannot be used as it stands (today: a port that is not a number from 1 to
// 65535). Its text names the parameter's meaning and quotes the value; param() is the field's name.
// The value of FUserPass is never put into one.
class THostParamError : public std::invalid_argument {
 public:
  THostParamError(std::string aParam, const std::string& aMessage)
      : std::invalid_argument(aMessage), fParam(std::move(aParam)) {}
  const std::string& param() const { return fParam; }

 private:
  std::string fParam;
};

// FPort as a TCP port: decimal digits only, 1 to 65535. Anything else is a THostParamError
// ("Недопустимый порт сервера БД: " and the value).
unsigned ParseHostPort(const std::string& aPort);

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
