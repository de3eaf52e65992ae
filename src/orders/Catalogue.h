#pragma once
// The orders/ subsystem's entries in the REST catalogue: saving orders, print requests, service
// percents and totals.

#include "api/MethodCatalogue.h"

void AppendOrderMethods(TMethodList& aList);
