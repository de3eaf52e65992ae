#pragma once
// The notify/ subsystem's entries in the REST catalogue: GetOrderStatusReady, GetMessage,
// GetLocalNotification, SetToken.

#include "api/MethodCatalogue.h"

void AppendNotifyMethods(TMethodList& aList);
