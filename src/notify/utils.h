#pragma once
// TNotifyMethods: the notification subsystem's methods of the REST class TServerWaiterClass: the
// queue (GetMessage), the setting (GetLocalNotification), ready lines of a waiter
// (GetOrderStatusReady) and the device registry (SetToken).
//
// The methods keep no state of their own: the queue is mtShowOrder() (ShowOrderTable.h), the
// setting is in the database (LocalNotification.h), the devices in the database (Classes.Push.h).
// The process has one object (TheNotifyMethods()), listed in the REST catalogue by
// notify/Catalogue.h and shared by every request thread with no lock around the call; every
// method is thread-safe.

#include <string>

#include "api/MethodCatalogue.h"

class TNotifyMethods {
 public:
  static constexpr const char* kWireClass = kServerWaiterClass;

  // How a method fails, at the end of its line: "frame" — the error leaves the method and the
  // phone gets the frame's error reply (api/uDMWeb.h); "Error key" — the answer carries the
  // message under "Error" and the error is logged; a value — the error is logged and that value
  // returned.
  std::string GetOrderStatusReady(int aEmpId);  // "Ошибка: " + the message, and a log line
  TWireObject GetMessage(int aEmpId, int Id);   // Error key
  bool GetLocalNotification();                  // frame
  bool SetToken(const std::string& DeviceId, const std::string& DeviceToken,
                const std::string& DevicePlatform,
                const std::string& EmpId);  // true and a log line
};

// The one process-wide object; created on first use and never destroyed.
TNotifyMethods& TheNotifyMethods();
