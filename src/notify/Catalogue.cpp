/*
 * Appends the four notification methods to the REST method list, each bound to the given
 * TNotifyMethods object under the name passed beside it.
 */
#include "notify/Catalogue.h"

void AppendNotifyMethods(TMethodList& aList, TNotifyMethods& aMethods) {
  aList.push_back(
      MakeMethod<&TNotifyMethods::GetOrderStatusReady>(aMethods, "GetOrderStatusReady"));
  aList.push_back(MakeMethod<&TNotifyMethods::GetMessage>(aMethods, "GetMessage"));
  aList.push_back(
      MakeMethod<&TNotifyMethods::GetLocalNotification>(aMethods, "GetLocalNotification"));
  aList.push_back(MakeMethod<&TNotifyMethods::SetToken>(aMethods, "SetToken"));
}
