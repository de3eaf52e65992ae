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
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/MethodCatalogue.h"
#include "platform/Mutex.h"

// The workstation's local wall-clock time to the millisecond, as the recalculation reads it.
using TLocalClock = std::function<std::chrono::local_time<std::chrono::milliseconds>()>;
// The system's own local time.
std::chrono::local_time<std::chrono::milliseconds> SystemLocalTime();

// What saves running side by side must know of each other: the shift numbers (idout) handed out
// to new orders not yet committed or rolled back, and the order guids being saved. A new order
// takes one more than the largest number of its shift that is committed or handed out, so two
// saves never give one shift's orders the same number, while the rest of both saves runs at once.
// Held for one process: two hosts on one database do not see each other's saves.
// Thread-safety: every member may be called from any thread.
class TSaveRegister {
 public:
  // Marks a save as running (fOperationSave is set while any is).
  void Begin(std::atomic<bool>& aFlag);
  void End(std::atomic<bool>& aFlag);
  // Waits while another save of aGuid runs, then holds the guid until ReleaseGuid: the later save
  // then finds the earlier one's header if that one was committed.
  void ClaimGuid(const std::string& aGuid);
  void ReleaseGuid(const std::string& aGuid);
  // The next number of shift aChangeId: aCommittedMax() (the shift's largest number that the
  // database holds, read under the register's lock) or the largest one handed out, plus one. The
  // number counts as handed out until ReturnIdOut.
  std::int32_t IssueIdOut(std::int32_t aChangeId,
                          const std::function<std::int32_t()>& aCommittedMax);
  void ReturnIdOut(std::int32_t aChangeId, std::int32_t aIdOut);

 private:
  struct TIssued {
    std::int32_t changeId;
    std::int32_t idout;
  };
  platform::Mutex fMutex;
  platform::CondVar fGuidReleased;
  int fRunning GUARDED_BY(fMutex) = 0;
  std::vector<TIssued> fIssued GUARDED_BY(fMutex);
  std::vector<std::string> fGuids GUARDED_BY(fMutex);
};

class TOrderMethods {
 public:
  static constexpr const char* kWireClass = kServerWaiterClass;

  // How a method fails, at the end of its line: "frame" — the error leaves the method and the
  // phone gets the frame's error reply (api/uDMWeb.h); a value — the error is logged and that
  // value returned.

  // --- SaveOrder.cpp
  // The document is taken by value and freed once decoded: a large save holds it only once.
  int SaveOrder(std::string aJsonSave);  // -1 (or -2, a duplicate) and a log line
  bool checkIdOrder(int aIdOrder);       // frame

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
  // Set while a save runs. Saves run side by side; fSaves holds what they share.
  std::atomic<bool> fOperationSave{false};
  TSaveRegister fSaves;

 private:
  TLocalClock fLocalClock = SystemLocalTime;
};

// The one process-wide object; created on first use and never destroyed.
TOrderMethods& TheOrderMethods();
