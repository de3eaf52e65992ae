// The queue's container and the UTF-8 helpers it cuts texts with: ids, the unique order line, the
// per-waiter view, the 255-character columns, and one writer with many readers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "notify/ShowOrderTable.h"
#include "platform/Utf8.h"

namespace {

// The item text carries the order line's number, which lets a test tell which line an entry was
// made from.
TMessageNotification Line(int idTOrder, int empId, std::string table = "t", double sum = 0) {
  TMessageNotification m;
  m.idTOrder = idTOrder;
  m.EmpId = empId;
  m.msgTable = std::move(table);
  m.msgItems = "готово блюдо: " + std::to_string(idTOrder);
  m.TotalSum = sum;
  return m;
}

std::vector<int> Ids(const std::vector<TShowOrderEntry>& entries) {
  std::vector<int> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

TEST(Utf8Test, CharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::string firstTwo, ascii, sanitized;
  };
  // Malformed input counts one character per byte: the three surrogate bytes give length 3, and
  // truncating to 2 keeps two of them unchanged. toAscii and sanitize put one "?" for each such
  // byte, so the length holds. The first stray-byte text is split into two literals because
  // "\xffb" would be read as a single hex escape.
  const std::vector<Case> cases = {
      {"abc", 3, "ab", "abc", "abc"},
      {"Стол", 4, "Ст", "????", "Стол"},
      {"a€𝄞b", 4, "a€", "a??b", "a€𝄞b"},
      {"a\xff"
       "b",
       3, "a\xff", "a?b", "a?b"},                     // a stray byte is one character
      {"\xd0", 1, "\xd0", "?", "?"},                  // a cut sequence
      {"\xc0\xaf", 2, "\xc0\xaf", "??", "??"},        // an overlong form is malformed
      {"\xed\xa0\x80", 3, "\xed\xa0", "???", "???"},  // a surrogate is malformed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::utf8::length(c.text), c.chars);
    EXPECT_EQ(platform::utf8::truncate(c.text, 2), c.firstTwo);
    EXPECT_EQ(platform::utf8::toAscii(c.text), c.ascii);
    EXPECT_EQ(platform::utf8::sanitize(c.text), c.sanitized);
  }
}

TEST(ShowOrderTableTest, IdsFromOneUniqueLinesAndThePerWaiterView) {
  TShowOrderTable table;
  EXPECT_FALSE(table.Active());
  EXPECT_TRUE(table.Filter(5, 0).empty());
  // A closed table can be filtered, giving nothing, but refuses to store: Open must come before
  // the first Append.
  EXPECT_THROW(table.Append(Line(1, 5)), std::logic_error);
  table.Open();
  EXPECT_EQ(table.Append(Line(101, 5)), 1);
  EXPECT_EQ(table.Append(Line(102, 7)), 2);
  // Returns 0 and uses up no id, as the next line gets 3. The stored entry keeps waiter 5, so
  // waiter 9 sees nothing below.
  EXPECT_EQ(table.Append(Line(101, 9)), 0);  // a known line, whoever it names now
  EXPECT_EQ(table.Append(Line(103, 5)), 3);
  EXPECT_EQ(table.RecordCount(), 3u);
  EXPECT_TRUE(table.Locate(102));
  EXPECT_FALSE(table.Locate(104));

  struct Case {
    int empId, after;
    std::vector<int> ids;
  };
  // The lower bound needs no matching entry: 99 lies past the end and gives nothing, -7 acts like
  // 0.
  for (const Case& c : std::vector<Case>{{5, 0, {1, 3}},
                                         {5, 1, {3}},
                                         {5, 3, {}},
                                         {5, 99, {}},
                                         {5, -7, {1, 3}},
                                         {7, 0, {2}},
                                         {9, 0, {}}}) {
    SCOPED_TRACE("empId " + std::to_string(c.empId) + " after " + std::to_string(c.after));
    EXPECT_EQ(Ids(table.Filter(c.empId, c.after)), c.ids);
  }
  const auto entry = table.Filter(7, 0).at(0);
  EXPECT_EQ(entry.idTOrder, 102);
  EXPECT_EQ(entry.empId, 7);
  EXPECT_EQ(entry.msgItems, "готово блюдо: 102");

  // A restart of the library: ids begin at 1 again.
  table.Close();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0u);
  EXPECT_EQ(table.Append(Line(103, 5)), 1);
}

TEST(ShowOrderTableTest, LongTextsAreCutTo255Characters) {
  TShowOrderTable table;
  table.Open();
  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "ж";  // 600 bytes
  TMessageNotification line = Line(1, 1, cyrillic);
  // Exactly at the limit, so this text must come back uncut.
  line.msgItems = std::string(255, 'x');
  table.Append(line);
  const auto entry = table.Filter(1, 0).at(0);
  EXPECT_EQ(platform::utf8::length(entry.msgTable), 255u);
  // 255 two-byte letters make 510 bytes; a cut at 255 bytes would have split a letter.
  EXPECT_EQ(entry.msgTable, cyrillic.substr(0, 510));
  EXPECT_EQ(entry.msgItems, std::string(255, 'x'));
}

// One thread appends while four filter. Every field is derived from the id, so an entry mixing old
// and new parts shows up as a mismatch.
TEST(ShowOrderTableTest, ReadersNeverSeeAHalfStoredEntry) {
  TShowOrderTable table;
  table.Open();
  constexpr int kEntries = 20000, kWaiters = 7;
  std::atomic<bool> done{false};
  std::atomic<long> checks{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      // Each reader keeps its own view sizes per waiter, so the growth check needs no sharing
      // between threads.
      std::vector<int> last(kWaiters, 0);
      while (!done.load()) {
        // The shared counter moves each reader from waiter to waiter as checks are made.
        const int waiter = (r + static_cast<int>(checks.load())) % kWaiters;
        const auto view = table.Filter(waiter, 0);
        // Ids ascend, each entry is whole and belongs to the waiter, and the view only grows.
        int previous = 0;
        for (const auto& e : view) {
          ASSERT_GT(e.id, previous);
          previous = e.id;
          ASSERT_EQ(e.empId, waiter);
          ASSERT_EQ(e.idTOrder, e.id + 1000);
          ASSERT_EQ(e.msgTable, "стол " + std::to_string(e.idTOrder));
          // Halves of these small integers are exact in a double, so plain equality is enough.
          ASSERT_EQ(e.totalsum, e.id * 0.5);
        }
        ASSERT_GE(static_cast<int>(view.size()), last[waiter]);
        last[waiter] = static_cast<int>(view.size());
        checks.fetch_add(1);
      }
    });
  }
  for (int id = 1; id <= kEntries; ++id) {
    ASSERT_EQ(
        table.Append(Line(id + 1000, id % kWaiters, "стол " + std::to_string(id + 1000), id * 0.5)),
        id);
  }
  done.store(true);
  // The readers hold references to the table and the counters, so they must have ended before
  // these go out of scope.
  for (auto& t : readers) t.join();
  // Guards against a run in which no reader completed a pass and nothing was compared.
  EXPECT_GT(checks.load(), 0);
  std::size_t total = 0;
  for (int w = 0; w < kWaiters; ++w) total += table.Filter(w, 0).size();
  // The waiters split the ids by remainder: 20000 = 7 * 2857 + 1, so waiter 1 has 2858 entries and
  // the others 2857. A lost or doubled entry breaks the sum.
  EXPECT_EQ(total, static_cast<std::size_t>(kEntries));
}

}  // namespace
