#include "api/JsonRows.h"

#include <exception>
#include <string_view>
#include <utility>

#include "data/LogFile.classes.h"

void AddRowValues(TJSONObject& aTarget, const platform::db::Query& aQuery, TKeyColumns aKeys) {
  for (const TKeyColumn& key : aKeys) {
    aTarget[key.key] = aQuery.field(key.column).asString();
  }
}

void AppendRows(platform::db::Query& aQuery, TKeyColumns aKeys, TJSONObject& aList) {
  if (aQuery.recordCount() == 0) {
    return;
  }
  aQuery.first();
  // Menus run to thousands of rows: columns are found once, and each object is built in place.
  std::vector<std::size_t> columns;
  columns.reserve(aKeys.size());
  for (const TKeyColumn& key : aKeys) {
    columns.push_back(aQuery.fieldIndex(key.column));
  }
  aList.get_ref<TJSONObject::array_t&>().reserve(aList.size() + aQuery.recordCount());
  for (; !aQuery.eof(); aQuery.next()) {
    TJSONObject entry = TJSONObject::object();
    auto& members = entry.get_ref<TJSONObject::object_t&>();
    members.reserve(aKeys.size());
    std::size_t k = 0;
    for (const TKeyColumn& key : aKeys) {
      members.emplace_back(key.key, aQuery.field(columns[k++]).asString());
    }
    aList.push_back(std::move(entry));
  }
}

TJSONObject EmptyList() { return TJSONObject::array(); }

void AddCountedList(TJSONObject& aResult, const char* aCountKey, const char* aListKey,
                    TJSONObject aList) {
  aResult[aCountKey] = std::to_string(aList.size());
  aResult[aListKey] = std::move(aList);
}

std::optional<std::string> LogErrors(std::string_view aLogPrefix,
                                     const std::function<void()>& aBody) {
  std::string message;
  try {
    aBody();
    return std::nullopt;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown error";
  }
  WriteLog(std::string(aLogPrefix) + message);
  return message;
}

bool ReportErrors(TJSONObject& aResult, std::string_view aLogPrefix,
                  const std::function<void()>& aBody) {
  std::optional<std::string> message = LogErrors(aLogPrefix, aBody);
  if (!message) {
    return true;
  }
  aResult["Error"] = std::move(*message);
  return false;
}

TJSONObject ReadList(const std::string& aSql, TKeyColumns aKeys, const char* aCountKey,
                     const char* aListKey, std::string_view aLogPrefix,
                     const TPrepareQuery& aPrepare) {
  TJSONObject result = TJSONObject::object();
  TJSONObject list = EmptyList();
  ReportErrors(result, aLogPrefix, [&] {
    TQueryHandle query = TakeQuery(aSql);
    aPrepare(*query);
    query->open();
    AppendRows(*query, aKeys, list);
  });
  if (aCountKey != nullptr) {
    AddCountedList(result, aCountKey, aListKey, std::move(list));
  } else {
    result[aListKey] = std::move(list);
  }
  return result;
}

void NoBindings(platform::db::Query&) {}
