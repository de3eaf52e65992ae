#pragma once
// mtShowOrder: the local notification queue, one entry per ready order line since start-up, in
// memory only. The phones poll it through GetMessage; the poller's handler GetTOrderToMemTable is
// its only writer.
//
// Entries have ids 1, 2, 3, ... in order of arrival, a unique idTOrder (a hash index finds a known
// line), and are never changed or removed while the table is open. A per-waiter index keeps each
// waiter's ids in ascending order, so that reading the entries of one waiter after a given id
// costs what it returns, not the size of the queue. msgTable and msgItems are cut to their first
// 255 characters (UTF-8 characters, never a part of one); the longer text is not refused, so a
// ready dish is never lost over its name.
//
// Thread-safety: one writer and any number of readers at once. The state is guarded by one
// reader/writer lock: an entry becomes visible only once it is stored whole, and a reader copies
// its own view (Filter) instead of restricting shared state.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "notify/Classes.Notification.h"
#include "platform/LockGuarded.h"

struct TShowOrderEntry {
  std::int32_t id = 0;
  std::int32_t idTOrder = 0;
  std::int32_t empId = 0;
  std::string msgTable;  // at most kTextChars characters
  std::string msgItems;  // at most kTextChars characters
  double totalsum = 0;
};

class TShowOrderTable {
 public:
  static constexpr std::size_t kTextChars = 255;

  void Open();   // an open table stays as it is; a closed one opens empty
  void Close();  // drops every entry (the next Open starts again at id 1)
  bool Active() const;

  // Whether an entry with this order line exists (false when closed).
  bool Locate(std::int32_t aIdTOrder) const;
  // Appends the line unless its idTOrder is known. Returns the new entry's id (the number of
  // entries + 1), or 0 when the line was known. Throws std::logic_error when the table is closed.
  std::int32_t Append(const TMessageNotification& aLine);
  std::size_t RecordCount() const;

  // The entries of waiter aEmpId with id > aAfterId, in ascending id (empty when closed).
  std::vector<TShowOrderEntry> Filter(std::int32_t aEmpId, std::int32_t aAfterId) const;

 private:
  struct TState {
    bool active = false;
    std::deque<TShowOrderEntry> entries;  // entries[id - 1]
    std::unordered_map<std::int32_t, std::int32_t> idByOrderLine;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> idsByWaiter;  // ascending
  };
  platform::SharedLockGuarded<TState> fState;
};

// The process-wide queue; created on first use and never destroyed.
TShowOrderTable& mtShowOrder();

// The poller's handler: queues a new line once and, unless local notifications are on
// (isLocalNotification; one reading per poller cycle), has it pushed (TPush::QueuePush with the
// line's table text, dish text and waiter: the sender thread makes the push, the poller does not
// wait for it). Errors are logged ("Ошибка при заполнении виртуальной таблицы " + the message; the
// sender logs a failed push the same way); an entry already stored stays when the push fails.
// Always false.
bool GetTOrderToMemTable(const TMessageNotification& MessageData);
