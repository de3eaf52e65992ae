#pragma once
// The pieces every read method of TServerWaiterClass is made of: a query taken from the ring, a
// JSON object built from a row under a list of (key, column) pairs, a list with its count key, and
// the edge of a method that reports its own errors ("catch, log with the method's prefix, answer
// with "Error").
//
// Keys of one list are distinct (objects are built without looking for an earlier key).
// Values: every value is the column's text form (platform::db::Field::asString(): integers as
// digits, fractional numbers with the regional decimal separator, date-times in the regional
// format, NULL as ""). Counts are decimal strings. Keys appear in the order the list gives them;
// the phone relies on that order.
//
// Everything here is stateless and thread-safe; a query belongs to the call that took it.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "api/uClassServerWaiter.h"
#include "data/Classes.MySql.Query.h"

// One key of an answer and the result column its value is read from.
struct TKeyColumn {
  const char* key;
  const char* column;
};
using TKeyColumns = std::initializer_list<TKeyColumn>;

// Adds to aTarget, after the keys it has, each key in order with its column's text form from the
// current row.
void AddRowValues(TJSONObject& aTarget, const platform::db::Query& aQuery, TKeyColumns aKeys);

// Appends one object per row, from the first row to the end, to the array aList. Entries appended
// before a failure stay in aList.
void AppendRows(platform::db::Query& aQuery, TKeyColumns aKeys, TJSONObject& aList);

// An empty JSON array.
TJSONObject EmptyList();

// aResult[aCountKey] = the number of entries as a decimal string, then aResult[aListKey] = aList.
void AddCountedList(TJSONObject& aResult, const char* aCountKey, const char* aListKey,
                    TJSONObject aList);

// Runs aBody. An error is written to the log file as aLogPrefix directly followed by its message
// (WriteLog, which never fails: the answer matters more than the line). Returns the message after
// an error, nothing otherwise.
std::optional<std::string> LogErrors(std::string_view aLogPrefix,
                                     const std::function<void()>& aBody);

// LogErrors, then after an error aResult["Error"] = the message, after whatever aResult holds.
// Returns false after an error.
bool ReportErrors(TJSONObject& aResult, std::string_view aLogPrefix,
                  const std::function<void()>& aBody);

// The list answer of most read methods, built in one place: takes a query for aSql, lets aPrepare
// bind its parameters (or set its text), runs it and reads one object per row under aKeys, all
// inside the method's error edge (ReportErrors with aLogPrefix). The answer holds, in this order,
// "Error" after a failure, aCountKey (unless null) and aListKey with the entries read.
using TPrepareQuery = std::function<void(platform::db::Query&)>;
TJSONObject ReadList(const std::string& aSql, TKeyColumns aKeys, const char* aCountKey,
                     const char* aListKey, std::string_view aLogPrefix,
                     const TPrepareQuery& aPrepare);
// For statements without parameters.
void NoBindings(platform::db::Query& aQuery);

// Runs its function when the scope ends, on every path (a method's session mark).
template <class F>
class TOnScopeExit {
 public:
  explicit TOnScopeExit(F aF) : fF(std::move(aF)) {}
  ~TOnScopeExit() { fF(); }
  TOnScopeExit(const TOnScopeExit&) = delete;
  TOnScopeExit& operator=(const TOnScopeExit&) = delete;

 private:
  F fF;
};
