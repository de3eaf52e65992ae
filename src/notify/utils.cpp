#include "notify/utils.h"

#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"

bool isLocalNotification() { return TQueryHelper::getFlag(kLocalNotificationKey, "1") == "1"; }

void setLocalNotification(bool flag) {
  TQueryHelper::setFlag(kLocalNotificationKey, flag ? "1" : "0");
}

void NotifyLog(const std::string& aMsg) noexcept {
  try {
    WriteLog(aMsg);
  } catch (...) {
    // The log cannot be written (its folder is gone, the disk is full): nothing more to do here.
  }
}

void AppendNotifyMethods(TMethodList& aList) {
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderStatusReady>("GetOrderStatusReady"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetMessage>("GetMessage"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetLocalNotification>("GetLocalNotification"));
  aList.push_back(MakeMethod<&TServerWaiterClass::SetToken>("SetToken"));
}
