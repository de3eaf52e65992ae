#pragma once
// The notify/ subsystem's entries in the REST catalogue: GetOrderStatusReady, GetMessage,
// GetLocalNotification, SetToken, under the wire class TServerWaiterClass.

#include "api/MethodCatalogue.h"
#include "notify/utils.h"

void AppendNotifyMethods(TMethodList& aList, TNotifyMethods& aMethods = TheNotifyMethods());
