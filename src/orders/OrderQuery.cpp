/*
 * Throws on an empty handle, so callers such as ClientDiscount dereference the result unchecked.
 */
#include "orders/OrderQuery.h"

namespace orders {

TQueryHandle TakeQuery(const std::string& aSql) {
  TQueryHandle query = TQueryHelper::getQuery(aSql);
  if (!query) {
    throw platform::db::DbError("не удалось подготовить запрос", 0, {}, aSql);
  }
  return query;
}

}  // namespace orders
