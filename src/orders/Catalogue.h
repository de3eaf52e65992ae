#pragma once
// The orders/ subsystem's entries in the REST catalogue: saving orders, print requests, service
// percents and totals, under the wire class TServerWaiterClass.

#include "api/MethodCatalogue.h"
#include "orders/OrderMethods.h"

void AppendOrderMethods(TMethodList& aList, TOrderMethods& aMethods = TheOrderMethods());
