#pragma once
// TOrderMethods: the orders/ subsystem's methods of the REST class TServerWaiterClass (saving
// orders, print requests, service percents, totals) and the state they keep: the save's flag,
// lock and clock.
//
// The process has one object (TheOrderMethods()), listed in the REST catalogue by
// orders/Catalogue.h and shared by every request thread with no lock around the call, so every
// method is thread-safe on its own. Tests may make objects of their own.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "api/MethodCatalogue.h"
#include "platform/Mutex.h"

// The workstation's local wall-clock time to the millisecond, as the recalculation reads it.
using TLocalClock = std::function<std::chrono::local_time<std::chrono::milliseconds>()>;
// The system's own local time.
std::chrono::local_time<std::chrono::milliseconds> SystemLocalTime();

class TOrderMethods {
 public:
  static constexpr const char* kWireClass = kServerWaiterClass;

  // How a method fails, at the end of its line: "frame" — the error leaves the method and the
  // phone gets the frame's error reply (api/uDMWeb.h); a value — the error is logged and that
  // value returned.

  // --- SaveOrder.cpp
  int SaveOrder(const std::string& aJsonSave);  // -1 (or -2, a duplicate) and a log line
  bool checkIdOrder(int aIdOrder);              // frame

  // --- PrintRequests.cpp
  bool PrintOrder(int aIdOrder);                  // frame
  bool GetPrintOrder(int aIdOrder, int Astatus);  // frame
  int GetPrinterId(int AidItem);                  // frame

  // --- ServicePercent.cpp
  std::string GetServicePercent(int aObject, const std::string& aSale, int aItemId, int aPointID,
                                int aFcashClientId);  // "0" and a log line
  TJSONObject GetSaleInfo(int aPoint);                // frame

  // --- Totals.cpp
  void ActualOrderServicePercent(int aOrderId);  // frame

  // The clock the discount window is compared with (default: SystemLocalTime). For tests; set
  // before the object serves requests.
  void SetLocalClock(TLocalClock aClock) { fLocalClock = std::move(aClock); }

 protected:
  // Set while a save runs. Saves are serialised by fSaveLock: a save waits for the one before
  // it to end, no longer.
  std::atomic<bool> fOperationSave{false};
  platform::Mutex fSaveLock;

 private:
  TLocalClock fLocalClock = SystemLocalTime;
};

// The one process-wide object; created on first use and never destroyed.
TOrderMethods& TheOrderMethods();
