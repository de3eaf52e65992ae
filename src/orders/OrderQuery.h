#pragma once
// A query from the helper's ring for the statements of orders/ that bind typed parameters.
// Internal to orders/; thread-safe as TQueryHelper is.

#include <string>

#include "data/Classes.MySql.Query.h"

namespace orders {

// getQuery, turning a query that could not be prepared into a DbError naming the statement.
TQueryHandle TakeQuery(const std::string& aSql);

}  // namespace orders
