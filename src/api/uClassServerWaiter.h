#pragma once
// TServerWaiterClass: the server methods the phones call by name over REST.
//
// The process has one object (TheServerWaiter()), shared by every request thread with no lock
// around the call, so every method is thread-safe on its own. The methods are grouped below by
// the file that defines them, across api/, orders/ and notify/; each subsystem lists its methods
// in the REST catalogue in its own Catalogue.cpp (MethodCatalogue.h). The subsystems' private
// helpers are free functions of their own (orders/Recalculation.h).
//
// Results: JSON objects are built fresh for each call (ordered: the phone relies on the key order)
// and handed to the frame by value; the list answers come as wire text (TWireObject).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/Mutex.h"

using TJSONObject = nlohmann::ordered_json;

// A JSON object already written as wire text (api/JsonWire.h): the list answers are written from
// their rows as they are read, without building an object tree first. The frame puts the text into
// its envelope as it stands.
struct TWireObject {
  std::string text;
};

// The workstation's local wall-clock time to the millisecond, as the recalculation reads it.
using TLocalClock = std::function<std::chrono::local_time<std::chrono::milliseconds>()>;
// The system's own local time.
std::chrono::local_time<std::chrono::milliseconds> SystemLocalTime();

class TServerWaiterClass {
 public:
  // How a method fails, at the end of its line: "frame" — the error leaves the method and the
  // phone gets the frame's error reply (uDMWeb.h); "Error key" — the answer carries the message
  // under "Error" and the error is logged; a value — the error is logged and that value returned.

  // --- api/ServerWaiterClass.cpp
  bool TestConnect();  // never fails

  // --- api/Identity.cpp
  std::string GetConnectorVersion();                                        // never fails
  std::string GetDBHost();                                                  // "" and a log line
  std::string GetDBName();                                                  // "" and a log line
  std::string GetPort();                                                    // "" and a log line
  std::string GetUserName();                                                // "" and a log line
  std::string GetUserPassword();                                            // "" and a log line
  TJSONObject GetUser(const std::string& pswrd, const std::string& empid);  // Error key
  int GetPointID();                                                         // frame

  // --- api/Menu.cpp
  TWireObject GetDishInfo();         // Error key
  int getMenuId();                   // frame
  int GetMeasurement(int aSitemId);  // frame
  TWireObject GetBaseNote();         // frame
  std::string GetTypePriceList();    // frame

  // --- api/Halls.cpp
  TWireObject GetLocation();                                // Error key
  TWireObject GetObject(int aPointId);                      // Error key
  int isbusy(int aObject, int aEmpId);                      // frame
  int getOrderObject(int aObject, int aEmpId);              // frame
  TWireObject getOrderToObject(int aObjectId, int aEmpId);  // Error key

  // --- api/Clients.cpp
  TJSONObject GetCashClient();                        // Error key
  TWireObject GetClient(const std::string& aClient);  // Error key
  std::string GetOrderClientName(int aOrderId);       // frame

  // --- api/OrdersRead.cpp
  std::string GetOrder(const std::string& aOrderGuid);  // Error key (inside the text)
  TWireObject GetOrderCharge(int aidChange, int aPointID,
                             const std::string& aEmpId);  // Error key
  TJSONObject GetOrderInfo(int aOrderId);                 // Error key
  TWireObject GetOrderItem(int aOrderId);                 // Error key
  bool isPrintered(int aIdOrder);                         // frame
  int GetIdOut(int aIdChange);                            // frame
  TJSONObject GetLastSmen();                              // frame
  bool isClosedSmen(int aIdSmen);                         // false and a log line
  TJSONObject GetAPInfo(int aPoint);                      // frame

  // --- orders/SaveOrder.cpp
  // The document is taken (by value) and freed once decoded: a large save holds it only once.
  int SaveOrder(std::string aJsonSave);  // -1 (or -2, a duplicate) and a log line
  bool checkIdOrder(int aIdOrder);              // frame

  // --- orders/PrintRequests.cpp
  bool PrintOrder(int aIdOrder);                  // frame
  bool GetPrintOrder(int aIdOrder, int Astatus);  // frame
  int GetPrinterId(int AidItem);                  // frame

  // --- orders/ServicePercent.cpp
  std::string GetServicePercent(int aObject, const std::string& aSale, int aItemId, int aPointID,
                                int aFcashClientId);  // "0" and a log line
  TJSONObject GetSaleInfo(int aPoint);                // frame

  // --- orders/Totals.cpp
  void ActualOrderServicePercent(int aOrderId);  // frame

  // --- notify/ServerMethods.cpp
  std::string GetOrderStatusReady(int aEmpId);  // "Ошибка: " + the message, and a log line
  TWireObject GetMessage(int aEmpId, int Id);   // Error key
  bool GetLocalNotification();                  // frame
  bool SetToken(const std::string& DeviceId, const std::string& DeviceToken,
                const std::string& DevicePlatform,
                const std::string& EmpId);  // true and a log line

  // The clock the discount window is compared with (default: SystemLocalTime). For tests; set
  // before the object serves requests.
  void SetLocalClock(TLocalClock aClock) { fLocalClock = std::move(aClock); }

 protected:
  // Marks the current request's session to be closed when the call ends (RequestContext.h).
  void CloseSession();

  // Set while a save runs. Saves are serialised by fSaveLock: a save waits for the one before
  // it to end, no longer.
  std::atomic<bool> fOperationSave{false};
  platform::Mutex fSaveLock;

 private:
  TLocalClock fLocalClock = SystemLocalTime;
};

// The one process-wide object; created on first use and never destroyed.
TServerWaiterClass& TheServerWaiter();
