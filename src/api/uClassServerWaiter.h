#pragma once
// TServerWaiterClass: the REST class the phones call by name, and the api/ subsystem's part of
// it: the frame's liveness method and the read methods.
//
// Each subsystem owns its own methods of the wire class and their state (orders/OrderMethods.h,
// notify/utils.h) and lists them in the REST catalogue in its own Catalogue.cpp
// (MethodCatalogue.h); this class holds only api/'s. The process has one object
// (TheServerWaiter()), shared by every request thread with no lock around the call, so every
// method is thread-safe on its own; the object has no state of its own.
//
// Results: JSON objects are built fresh for each call (ordered: the phone relies on the key order)
// and handed to the frame by value; the list answers come as wire text (TWireObject).

#include <string>

#include "api/MethodCatalogue.h"

class TServerWaiterClass {
 public:
  static constexpr const char* kWireClass = kServerWaiterClass;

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
};

// The one process-wide object; created on first use and never destroyed.
TServerWaiterClass& TheServerWaiter();

// The api/ subsystem's entries in the REST catalogue (frame and read methods), bound to aServer.
void AppendApiMethods(TMethodList& aList, TServerWaiterClass& aServer = TheServerWaiter());
