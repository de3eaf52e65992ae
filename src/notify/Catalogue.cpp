/*
 * Adds four entries to the REST method list, each binding a published name to a TServerWaiterClass
 * member at compile time.
 */
#include "notify/Catalogue.h"

void AppendNotifyMethods(TMethodList& aList) {
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderStatusReady>("GetOrderStatusReady"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetMessage>("GetMessage"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetLocalNotification>("GetLocalNotification"));
  aList.push_back(MakeMethod<&TServerWaiterClass::SetToken>("SetToken"));
}
