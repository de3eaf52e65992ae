#include "orders/Catalogue.h"

void AppendOrderMethods(TMethodList& aList, TOrderMethods& aMethods) {
  aList.push_back(MakeMethod<&TOrderMethods::SaveOrder>(aMethods, "SaveOrder"));
  aList.push_back(MakeMethod<&TOrderMethods::checkIdOrder>(aMethods, "checkIdOrder"));
  aList.push_back(MakeMethod<&TOrderMethods::PrintOrder>(aMethods, "PrintOrder"));
  aList.push_back(MakeMethod<&TOrderMethods::GetPrintOrder>(aMethods, "GetPrintOrder"));
  aList.push_back(MakeMethod<&TOrderMethods::GetPrinterId>(aMethods, "GetPrinterId"));
  aList.push_back(MakeMethod<&TOrderMethods::GetServicePercent>(aMethods, "GetServicePercent"));
  aList.push_back(MakeMethod<&TOrderMethods::GetSaleInfo>(aMethods, "GetSaleInfo"));
  aList.push_back(
      MakeMethod<&TOrderMethods::ActualOrderServicePercent>(aMethods, "ActualOrderServicePercent"));
}
