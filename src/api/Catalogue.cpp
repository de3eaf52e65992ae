// The api/ subsystem's entries of the REST catalogue: the frame's own methods and the read
// methods, one line per method, in groups by the module that defines them.

#include "api/uClassServerWaiter.h"

// Appends to aList without clearing it, so groups from other functions can share the list, and a
// second call would add every entry again. Each entry names its method twice: the member pointer
// is checked by the compiler, the string is not. The string is the name a request path carries, as
// in /datasnap/rest/TServerWaiterClass/GetDishInfo, so changing one changes what callers must
// send.
void AppendApiMethods(TMethodList& aList, TServerWaiterClass& aServer) {
  // Frame
  aList.push_back(MakeMethod<&TServerWaiterClass::TestConnect>(aServer, "TestConnect"));

  // Connection, identity and point (Identity.cpp)
  aList.push_back(
      MakeMethod<&TServerWaiterClass::GetConnectorVersion>(aServer, "GetConnectorVersion"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetDBHost>(aServer, "GetDBHost"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetDBName>(aServer, "GetDBName"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetPort>(aServer, "GetPort"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetUserName>(aServer, "GetUserName"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetUserPassword>(aServer, "GetUserPassword"));
  // GetUser, GetUserName and GetUserPassword are separate entries; swapping two of their strings
  // would still compile.
  aList.push_back(MakeMethod<&TServerWaiterClass::GetUser>(aServer, "GetUser"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetPointID>(aServer, "GetPointID"));

  // Menu and reference data (Menu.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetDishInfo>(aServer, "GetDishInfo"));
  // The string repeats the C++ spelling, lower-case first letter included.
  aList.push_back(MakeMethod<&TServerWaiterClass::getMenuId>(aServer, "getMenuId"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetMeasurement>(aServer, "GetMeasurement"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetBaseNote>(aServer, "GetBaseNote"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetTypePriceList>(aServer, "GetTypePriceList"));

  // Halls and tables (Halls.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetLocation>(aServer, "GetLocation"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetObject>(aServer, "GetObject"));
  aList.push_back(MakeMethod<&TServerWaiterClass::isbusy>(aServer, "isbusy"));
  aList.push_back(MakeMethod<&TServerWaiterClass::getOrderObject>(aServer, "getOrderObject"));
  // Differs from the entry above only by "To", in the pointer and in the string, so both parts
  // have to be edited together.
  aList.push_back(MakeMethod<&TServerWaiterClass::getOrderToObject>(aServer, "getOrderToObject"));

  // Clients (Clients.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetCashClient>(aServer, "GetCashClient"));
  // MakeMethod has to accept different signatures: in this group GetCashClient takes nothing and
  // returns a TJSONObject, GetClient takes text and returns a TWireObject, and GetOrderClientName
  // takes an int and returns a std::string.
  aList.push_back(MakeMethod<&TServerWaiterClass::GetClient>(aServer, "GetClient"));
  aList.push_back(
      MakeMethod<&TServerWaiterClass::GetOrderClientName>(aServer, "GetOrderClientName"));

  // Orders, shifts and point queries (OrdersRead.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrder>(aServer, "GetOrder"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderCharge>(aServer, "GetOrderCharge"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderInfo>(aServer, "GetOrderInfo"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderItem>(aServer, "GetOrderItem"));
  aList.push_back(MakeMethod<&TServerWaiterClass::isPrintered>(aServer, "isPrintered"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetIdOut>(aServer, "GetIdOut"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetLastSmen>(aServer, "GetLastSmen"));
  aList.push_back(MakeMethod<&TServerWaiterClass::isClosedSmen>(aServer, "isClosedSmen"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetAPInfo>(aServer, "GetAPInfo"));
}
