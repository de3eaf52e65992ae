/*
 * Copies the host's C array into strings the map owns, so lookups don't need the caller's array
 * once the constructor returns.
 */
#include "host/HostParamMap.h"

TItemNotFound::TItemNotFound(std::int32_t aKey)
    : std::out_of_range("Item not found (key " + std::to_string(aKey) + ")"), fKey(aKey) {}

THostParamMap::THostParamMap(const TrivoDeskParam* aItems, std::size_t aCount) {
  // A null array with a count of 0 passes and gives an empty map.
  if (aItems == nullptr && aCount != 0) {
    throw std::invalid_argument("the parameter map has no items but a count of " +
                                std::to_string(aCount));
  }
  for (std::size_t i = 0; i < aCount; ++i) {
    Add(aItems[i].key, aItems[i].value != nullptr ? aItems[i].value : "");
  }
}

const std::string& THostParamMap::Items(std::int32_t aKey) const {
  auto it = fItems.find(aKey);
  if (it == fItems.end()) throw TItemNotFound(aKey);
  return it->second;
}
