#pragma once
// The host's parameter map as the entry reads it: integer keys to strings, read by key.
//
// Built from the C array of the exported entry (TrivoDeskExport.h); a later pair with the same
// key replaces an earlier one, a null value is "". Items() of a missing key throws TItemNotFound,
// the map's item-not-found error. Plain value; not shared between threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "host/TrivoDeskExport.h"

class TItemNotFound : public std::out_of_range {
 public:
  explicit TItemNotFound(std::int32_t aKey);
  std::int32_t key() const { return fKey; }

 private:
  std::int32_t fKey;
};

// Entry keys of the host's map.
enum THostParamKey : std::int32_t {
  kHostName = 0,
  kDBName = 1,
  kPort = 2,
  kUserName = 3,
  kUserPas = 4,
  kTempPath = 5,
  kWpId = 6,
  kEmpId = 7,
};

class THostParamMap {
 public:
  THostParamMap() = default;
  // Throws std::invalid_argument when aItems is null and aCount is not 0.
  THostParamMap(const TrivoDeskParam* aItems, std::size_t aCount);

  const std::string& Items(std::int32_t aKey) const;
  void Add(std::int32_t aKey, std::string aValue) { fItems[aKey] = std::move(aValue); }

 private:
  std::map<std::int32_t, std::string> fItems;
};
