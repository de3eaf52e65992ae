#pragma once
// The save's private operations and the recalculation that finishes a save, as free functions:
// none of them keeps state of the server object. Internal to orders/.
//
// Each runs its statements through the query helper, so inside a save they run in the save's
// unit of work. Nothing is caught here except where a function says so: an error ends the save,
// which reports it. All are thread-safe; the trace lines are part of the behaviour (the POS's
// support reads them).

#include <string>
#include <vector>

#include "orders/Classes.order.h"
#include "orders/OrderMethods.h"

namespace orders {

// The discount and service recalculation of a new order (Pricing.cpp): the client's discount at
// the current point of sale within its weekday and time-of-day window, else the table's (or the
// point's) service percent. aClock gives the workstation's local time for the window.
void RecalcOrderDiscounts(int aOrderId, const TLocalClock& aClock);

// Prices the lines a save added to an existing order from its header's percents (Totals.cpp).
void RecalcAddedItems(const std::vector<TOrderItem>& alistItemOrder);

// The t_workplace.id of the workplace number, -1 when there is none (SaveOrder.cpp).
int GetWorkplaceRowId(int aWorkplaceId);

// The audit row of a new order in z_module_logs when that table exists (SaveOrder.cpp). A
// failing insert is logged and the save goes on; a failing existence query is an error.
void WriteModuleLog(int aWpRowId, int aEmployeeId, const std::string& aDescr);

}  // namespace orders
