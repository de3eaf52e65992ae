// The api/ subsystem's entries of the REST catalogue: the frame's own methods and the read
// methods, one line per method, in groups by the module that defines them.

#include "api/MethodCatalogue.h"

// Adds to the end of aList and never clears it, so entries already there keep their place. Each
// method is named twice: the member pointer picks the function and the compiler checks it, while a
// wrong letter in the quoted name still compiles. The quoted names keep the methods' own mixed
// case (GetDishInfo, getMenuId, isbusy), and the result types differ too: text, int, TJSONObject
// and TWireObject all occur.
void AppendApiMethods(TMethodList& aList) {
  // Frame
  aList.push_back(MakeMethod<&TServerWaiterClass::TestConnect>("TestConnect"));

  // Connection, identity and point (Identity.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetConnectorVersion>("GetConnectorVersion"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetDBHost>("GetDBHost"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetDBName>("GetDBName"));
  // Answers with text, not a number, because the port is passed on without conversion.
  aList.push_back(MakeMethod<&TServerWaiterClass::GetPort>("GetPort"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetUserName>("GetUserName"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetUserPassword>("GetUserPassword"));
  // Takes the password first and the employee id second, both as text.
  aList.push_back(MakeMethod<&TServerWaiterClass::GetUser>("GetUser"));
  // Answers with an int, where 0 stands for a point that was not found.
  aList.push_back(MakeMethod<&TServerWaiterClass::GetPointID>("GetPointID"));

  // Menu and reference data (Menu.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetDishInfo>("GetDishInfo"));
  aList.push_back(MakeMethod<&TServerWaiterClass::getMenuId>("getMenuId"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetMeasurement>("GetMeasurement"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetBaseNote>("GetBaseNote"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetTypePriceList>("GetTypePriceList"));

  // Halls and tables (Halls.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetLocation>("GetLocation"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetObject>("GetObject"));
  // The answer is a count of open orders, not a yes or no, so it can be above 1.
  aList.push_back(MakeMethod<&TServerWaiterClass::isbusy>("isbusy"));
  // Gives one order id, picked with limit 1; getOrderToObject below lists the waiter's open orders
  // on the table with a title for each.
  aList.push_back(MakeMethod<&TServerWaiterClass::getOrderObject>("getOrderObject"));
  aList.push_back(MakeMethod<&TServerWaiterClass::getOrderToObject>("getOrderToObject"));

  // Clients (Clients.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetCashClient>("GetCashClient"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetClient>("GetClient"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderClientName>("GetOrderClientName"));

  // Orders, shifts and point queries (OrdersRead.cpp)
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrder>("GetOrder"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderCharge>("GetOrderCharge"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderInfo>("GetOrderInfo"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetOrderItem>("GetOrderItem"));
  aList.push_back(MakeMethod<&TServerWaiterClass::isPrintered>("isPrintered"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetIdOut>("GetIdOut"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetLastSmen>("GetLastSmen"));
  aList.push_back(MakeMethod<&TServerWaiterClass::isClosedSmen>("isClosedSmen"));
  aList.push_back(MakeMethod<&TServerWaiterClass::GetAPInfo>("GetAPInfo"));
}
