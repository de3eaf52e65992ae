#include "api/JsonRows.h"

#include <algorithm>
#include <array>
#include <cstring>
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

TWireList::TWireList(const char* aCountKey, const char* aListKey, TKeyColumns aKeys)
    : fCountKey(aCountKey), fListKey(aListKey), fKeys(aKeys) {
  fKeyTexts.reserve(aKeys.size());
  for (const TKeyColumn& key : aKeys) {
    std::string text = fKeyTexts.empty() ? "" : ",";
    AppendWireString(text, key.key);
    text.push_back(':');
    fKeyTexts.push_back({fKeyBlock.size(), text.size()});
    fKeyBlock += text;
  }
  fKeyBlock.append(kCopyChunk, ' ');  // what the last key's last chunk reads past its end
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
  using platform::db::Field;
  const std::size_t columns = fColumns.size();
  std::vector<std::string_view> texts(columns);
  std::vector<std::string> made(columns);
  std::vector<std::array<char, Field::kTextRoom>> rooms(columns);
  // The text is grown ahead of the entries (zero-filled once per byte, not per entry) and cut
  // back to the last complete entry however this ends.
  TOnScopeExit cut([this] { fText.resize(fEntriesEnd); });
  for (; !aQuery.eof(); aQuery.next()) {
    // The entry is written in place: ",{" "key":value, ... "}" (the keys' texts hold their commas).
    std::size_t bound = 3 + kCopyChunk;
    for (std::size_t k = 0; k < columns; ++k) {
      texts[k] = aQuery.currentField(fColumns[k]).textForm(rooms[k].data(), made[k]);
      bound += fKeyTexts[k].size + WireStringBound(texts[k].size());
    }
    if (fText.size() - fEntriesEnd < bound) {
      constexpr std::size_t kStep = 64 * 1024;
      const std::size_t room = fText.size() + std::max(bound, kStep);
      fText.resize(room <= fText.capacity() ? room : std::max(room, 2 * fText.size()));
    }
    char* out = fText.data() + fEntriesEnd;
    if (fEntries != 0) *out++ = ',';
    *out++ = '{';
    for (std::size_t k = 0; k < columns; ++k) {
      // In whole chunks: the keys are short, and a call to copy a dozen bytes costs more than
      // the bytes. What a chunk writes past the key is written over by the value or lies past
      // the entry, within its bound.
      const char* key = fKeyBlock.data() + fKeyTexts[k].at;
      for (std::size_t n = 0; n < fKeyTexts[k].size; n += kCopyChunk) {
        std::memcpy(out + n, key + n, kCopyChunk);
      }
      out = WriteWireString(out + fKeyTexts[k].size, texts[k]);
    }
    *out++ = '}';
    fEntriesEnd = static_cast<std::size_t>(out - fText.data());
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
