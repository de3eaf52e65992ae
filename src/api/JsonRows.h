#pragma once
// The pieces every read method of TServerWaiterClass is made of: a query taken from the ring, a
// JSON object built from a row under a list of (key, column) pairs, a list with its count key
// written as wire text while its rows are read, and the edge of a method that reports its own
// errors ("catch, log with the method's prefix, answer with "Error").
//
// Keys of one list are distinct (objects are built without looking for an earlier key).
// Values: every value is the column's text form (platform::db::Field::asString(): integers as
// digits, fractional numbers with the regional decimal separator, date-times in the regional
// format, NULL as ""). Counts are decimal strings. Keys appear in the order the list gives them;
// the phone relies on that order.
//
// Everything here is stateless and thread-safe (a TWireList belongs to one call); a query belongs
// to the call that took it.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A list answer written as wire text while its rows are read: {"Error":…, aCountKey:"n",
// aListKey:[{…},…]}, the keys and escaping exactly as the object tree would give them
// (JsonWire.h). Use: Begin() once the query is open (its recordCount() is the count written), then
// the rows, then Finish(); or Fail() with the message after an error, at any point, which keeps
// the entries completed so far and counts only them.
class TWireList {
 public:
  // aCountKey may be null (a list without a count key).
  TWireList(const char* aCountKey, const char* aListKey, TKeyColumns aKeys);

  // Writes the head with the query's row count and finds the columns.
  void Begin(const platform::db::Query& aQuery);
  // Appends one object per row, from the current row to the end.
  void AppendRows(platform::db::Query& aQuery);
  // The answer without an error (an empty list when Begin was never reached).
  TWireObject Finish();
  // The answer with "Error" first and the entries completed before the failure.
  TWireObject Fail(std::string_view aMessage);

 private:
  void WriteHead(std::string& aOut, std::size_t aCount) const;

  const char* fCountKey;
  const char* fListKey;
  TKeyColumns fKeys;
  // ",\"key\":" for each key in order (the first without its comma), one after the other in
  // fKeyBlock, which has kCopyChunk bytes more after the last.
  struct TKeyText {
    std::size_t at;
    std::size_t size;
  };
  static constexpr std::size_t kCopyChunk = 16;
  std::vector<TKeyText> fKeyTexts;
  std::string fKeyBlock;
  std::vector<std::size_t> fColumns;
  std::string fText;
  bool fBegun = false;
  std::size_t fEntriesFrom = 0;  // where the first entry starts in fText
  std::size_t fEntriesEnd = 0;   // where the last complete entry ends
  std::size_t fEntries = 0;      // complete entries
};

// Runs aBody. An error is written to the log file as aLogPrefix directly followed by its message
// (WriteLog, which never fails: the answer matters more than the line). Returns the message after
// an error, nothing otherwise.
std::optional<std::string> LogErrors(std::string_view aLogPrefix,
                                     const std::function<void()>& aBody);

// LogErrors, then after an error aResult["Error"] = the message, after whatever aResult holds.
// Returns false after an error.
bool ReportErrors(TJSONObject& aResult, std::string_view aLogPrefix,
                  const std::function<void()>& aBody);

// The list answer of most read methods, written in one place: takes a query for aSql, lets aPrepare
// bind its parameters (or set its text), runs it and writes one object per row under aKeys, all
// inside the method's error edge (LogErrors with aLogPrefix). The answer holds, in this order,
// "Error" after a failure, aCountKey (unless null) and aListKey with the entries read.
using TPrepareQuery = std::function<void(platform::db::Query&)>;
TWireObject ReadList(const std::string& aSql, TKeyColumns aKeys, const char* aCountKey,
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
