/*
 * Appends the order entries to the caller's list, each pairing a TServerWaiterClass method, bound
 * at compile time, with its text name.
 */
#include "orders/Catalogue.h"

void AppendOrderMethods(TMethodList& aList) {
  // The name is a separate literal, so renaming the C++ method does not change it.
  aList.push_back(MakeMethod<&TServerWaiterClass::SaveOrder>("SaveOrder"));
  aList.push_back(MakeMethod<&TServerWaiterClass::checkIdOrder>("checkIdOrder"));
  aList.push_back(MakeMethod<&TServerWaiterClass::PrintOrder>("PrintOrder"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetPrintOrder>("GetPrintOrder"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetPrinterId>("GetPrinterId"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetServicePercent>("GetServicePercent"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetSaleInfo>("GetSaleInfo"));
  aList.push_back(
      MakeMethod<&TServerWaiterClass::ActualOrderServicePercent>("ActualOrderServicePercent"));
}
