#pragma once
// TServerWaiterClass: the server methods the phones call by name over REST.
//
// The process has one object (TheServerWaiter()), shared by every request thread with no lock
// around the call, so every method is thread-safe on its own. The methods are defined by their
// subsystems: api/ (frame, identity, menu, halls, clients, orders read), orders/ (save, pricing,
// print), notify/ (queue, devices). A method joins the REST catalogue (MethodCatalogue.h) in the
// file that defines it.
//
// Results: JSON objects are built fresh for each call (ordered: the phone relies on the key order)
// and handed to the frame by value.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using TJSONObject = nlohmann::ordered_json;

// The workstation's local wall-clock time to the millisecond, as the recalculation reads it.
using TLocalClock = std::function<std::chrono::local_time<std::chrono::milliseconds>()>;
// The system's own local time.
std::chrono::local_time<std::chrono::milliseconds> SystemLocalTime();

class TServerWaiterClass {
 public:
  // Frame
  bool TestConnect();

  // Connection, identity and point
  std::string GetConnectorVersion();
  std::string GetDBHost();
  std::string GetDBName();
  std::string GetPort();
  std::string GetUserName();
  std::string GetUserPassword();
  TJSONObject GetUser(const std::string& pswrd, const std::string& empid);
  int GetPointID();

  // Menu and reference data
  TJSONObject GetDishInfo();
  int getMenuId();
  int GetMeasurement(int aSitemId);
  TJSONObject GetBaseNote();
  std::string GetTypePriceList();

  // Halls and tables
  TJSONObject GetLocation();
  TJSONObject GetObject(int aPointId);
  int isbusy(int aObject, int aEmpId);
  int getOrderObject(int aObject, int aEmpId);
  TJSONObject getOrderToObject(int aObjectId, int aEmpId);

  // Clients
  TJSONObject GetCashClient();
  TJSONObject GetClient(const std::string& aClient);
  std::string GetOrderClientName(int aOrderId);

  // Orders, shifts and point queries
  std::string GetOrder(const std::string& aOrderGuid);
  TJSONObject GetOrderCharge(int aidChange, int aPointID, const std::string& aEmpId);
  TJSONObject GetOrderInfo(int aOrderId);
  TJSONObject GetOrderItem(int aOrderId);
  bool isPrintered(int aIdOrder);
  int GetIdOut(int aIdChange);
  TJSONObject GetLastSmen();
  bool isClosedSmen(int aIdSmen);
  TJSONObject GetAPInfo(int aPoint);

  // Save order, pricing, print requests, service percents, totals (orders/)
  int SaveOrder(const std::string& aJsonSave);
  bool checkIdOrder(int aIdOrder);
  bool PrintOrder(int aIdOrder);
  bool GetPrintOrder(int aIdOrder, int Astatus);
  int GetPrinterId(int AidItem);
  std::string GetServicePercent(int aObject, const std::string& aSale, int aItemId, int aPointID,
                                int aFcashClientId);
  TJSONObject GetSaleInfo(int aPoint);
  void ActualOrderServicePercent(int aOrderId);

  // The clock the discount window is compared with (default: SystemLocalTime). For tests; set
  // before the object serves requests.
  void SetLocalClock(TLocalClock aClock) { fLocalClock = std::move(aClock); }

  // Notifications and devices (notify/)
  std::string GetOrderStatusReady(int aEmpId);
  TJSONObject GetMessage(int aEmpId, int Id);
  bool GetLocalNotification();
  bool SetToken(const std::string& DeviceId, const std::string& DeviceToken,
                const std::string& DevicePlatform, const std::string& EmpId);

 protected:
  // Marks the current request's session to be closed when the call ends (RequestContext.h).
  void CloseSession();

  // Set while a save runs. Saves are serialised by fSaveLock: a save waits for the one before
  // it to end, no longer.
  std::atomic<bool> fOperationSave{false};
  std::mutex fSaveLock;

 private:
  TLocalClock fLocalClock = SystemLocalTime;
};

// The one process-wide object; created on first use and never destroyed.
TServerWaiterClass& TheServerWaiter();
