#pragma once
// TOrderItem: one line that a save added to an existing order, handed from SaveOrder to the
// added-line recalculation (RecalcAddedItems). A plain value; the save owns the list of them for
// the length of its call.

#include <cstdint>

struct TOrderItem {
  std::int32_t aOrderId = 0;
  std::int32_t aItemId = 0;  // "DetailItemId"
  double aPrice = 0;         // "DetailPrice"
  double aQuantity = 0;      // "DetailCntItem"
};
