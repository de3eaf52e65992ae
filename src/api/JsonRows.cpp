/*
 * Runs a statement and turns its rows into JSON text. ReadList drives the path: Begin finds the
 * columns and writes the head, AppendRows adds one entry per row, then Finish closes the text, or
 * Fail builds an error reply from the entries completed so far. LogErrors keeps a failed query
 * from leaving as an exception by logging it and handing back its message. Finish gives the text
 * away and Fail clears it, so either one ends the list's use.
 */
#include "api/JsonRows.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "api/JsonWire.h"
#include "data/LogFile.classes.h"

void AddRowValues(TJSONObject& aTarget, const platform::db::Query& aQuery, TKeyColumns aKeys) {
  for (const TKeyColumn& key : aKeys) {
    aTarget[key.key] = aQuery.field(key.column).asString();
  }
}

namespace {

// One value's text: the column's text form (Field::asString). Integers and texts are their server
// text already and are read without a copy; other types are made in aMade.
std::string_view FieldText(const platform::db::Field& aField, std::string& aMade) {
  using Type = platform::db::Field::Type;
  if (aField.type() == Type::Integer || aField.type() == Type::Text) {
    // The view points at the field's own data, so it must be used before the query moves to the
    // next row.
    return aField.raw();  // "" for NULL, as asString()
  }
  aMade = aField.asString();
  return aMade;
}

}  // namespace

TWireList::TWireList(const char* aCountKey, const char* aListKey, TKeyColumns aKeys)
    : fCountKey(aCountKey), fListKey(aListKey), fKeys(aKeys) {
  fKeyTexts.reserve(aKeys.size());
  for (const TKeyColumn& key : aKeys) {
    std::string text;
    AppendWireString(text, key.key);
    text.push_back(':');
    fKeyTexts.push_back(std::move(text));
  }
}

void TWireList::WriteHead(std::string& aOut, std::size_t aCount) const {
  if (fCountKey != nullptr) {
    AppendWireString(aOut, fCountKey);
    aOut.push_back(':');
    // The count goes out as text, for example "ClientInfo":"3".
    AppendWireString(aOut, std::to_string(aCount));
    aOut.push_back(',');
  }
  AppendWireString(aOut, fListKey);
  aOut += ":[";
}

void TWireList::Begin(const platform::db::Query& aQuery) {
  fColumns.clear();
  for (const TKeyColumn& key : fKeys) fColumns.push_back(aQuery.fieldIndex(key.column));
  // About what a menu entry takes; the text grows past it when it must.
  fText.reserve(64 + aQuery.recordCount() * 24 * (fKeys.size() + 1));
  fText.push_back('{');
  WriteHead(fText, aQuery.recordCount());
  fEntriesFrom = fEntriesEnd = fText.size();
  fBegun = true;
}

void TWireList::AppendRows(platform::db::Query& aQuery) {
  const std::size_t columns = fColumns.size();
  std::vector<std::string_view> texts(columns);
  // One buffer per column, because the views in texts may point into them until the entry is
  // written.
  std::vector<std::string> made(columns);
  for (; !aQuery.eof(); aQuery.next()) {
    // The entry is sized once and written in place: ",{" "key":value, ... "}".
    std::size_t bound = 3 + columns;
    // The 3 covers the comma before the entry and its two braces; columns covers the commas
    // between values, with one to spare.
    for (std::size_t k = 0; k < columns; ++k) {
      texts[k] = FieldText(aQuery.currentField(fColumns[k]), made[k]);
      bound += fKeyTexts[k].size() + WireStringBound(texts[k].size());
    }
    const std::size_t at = fText.size();
    fText.resize(at + bound);
    // Taken after resize, which may move the text.
    char* out = fText.data() + at;
    if (fEntries != 0) *out++ = ',';
    *out++ = '{';
    for (std::size_t k = 0; k < columns; ++k) {
      if (k != 0) *out++ = ',';
      out = std::copy(fKeyTexts[k].begin(), fKeyTexts[k].end(), out);
      out = WriteWireString(out, texts[k]);
    }
    *out++ = '}';
    fText.resize(static_cast<std::size_t>(out - fText.data()));
    // Moves only once the entry is whole, so a failure while reading a later row still leaves Fail
    // a valid end.
    fEntriesEnd = fText.size();
    ++fEntries;
  }
}

TWireObject TWireList::Finish() {
  // A list that was never begun gives an empty list, with a count of 0 if it has a count key.
  if (!fBegun) {
    fText = "{";
    WriteHead(fText, 0);
  }
  fText += "]}";
  return TWireObject{std::move(fText)};
}

TWireObject TWireList::Fail(std::string_view aMessage) {
  std::string text = "{\"Error\":";
  AppendWireString(text, aMessage);
  text.push_back(',');
  // Counts the entries kept, not the rows found: a failure on the third of five rows reports 2.
  WriteHead(text, fEntries);
  if (fBegun) text.append(fText, fEntriesFrom, fEntriesEnd - fEntriesFrom);
  text += "]}";
  fText.clear();
  return TWireObject{std::move(text)};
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
  // Keys that aBody set before it failed stay in aResult beside Error.
  aResult["Error"] = std::move(*message);
  return false;
}

TWireObject ReadList(const std::string& aSql, TKeyColumns aKeys, const char* aCountKey,
                     const char* aListKey, std::string_view aLogPrefix,
                     const TPrepareQuery& aPrepare) {
  TWireList list(aCountKey, aListKey, aKeys);
  std::optional<std::string> message = LogErrors(aLogPrefix, [&] {
    TQueryHandle query = TakeQuery(aSql);
    aPrepare(*query);
    query->open();
    list.Begin(*query);
    list.AppendRows(*query);
  });
  return message ? list.Fail(*message) : list.Finish();
}

void NoBindings(platform::db::Query&) {}
