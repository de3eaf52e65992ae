#include "notify/ShowOrderTable.h"

#include <algorithm>
#include <stdexcept>

#include "data/LogFile.classes.h"
#include "notify/Classes.Push.h"
#include "notify/LocalNotification.h"
#include "platform/Utf8.h"

void TShowOrderTable::Open() { fState.write_lock()->active = true; }

void TShowOrderTable::Close() {
  auto state = fState.write_lock();
  state->active = false;
  state->entries.clear();
  state->idByOrderLine.clear();
  state->idsByWaiter.clear();
  fStored.store(0);
}

bool TShowOrderTable::Active() const { return fState.read_lock()->active; }

bool TShowOrderTable::Locate(std::int32_t aIdTOrder) const {
  auto state = fState.read_lock();
  return state->idByOrderLine.count(aIdTOrder) != 0;
}

std::size_t TShowOrderTable::RecordCount() const { return fState.read_lock()->entries.size(); }

std::int32_t TShowOrderTable::Append(const TMessageNotification& aLine) {
  // Built before the lock: readers wait only for the store itself.
  TShowOrderEntry entry;
  entry.idTOrder = aLine.idTOrder;
  entry.empId = aLine.EmpId;
  entry.msgTable = platform::utf8::truncate(aLine.msgTable, kTextChars);
  entry.msgItems = platform::utf8::truncate(aLine.msgItems, kTextChars);
  entry.totalsum = aLine.TotalSum;

  auto state = fState.write_lock();
  if (!state->active) throw std::logic_error("the notification table is not open");
  if (state->idByOrderLine.count(aLine.idTOrder)) return 0;
  const auto id = static_cast<std::int32_t>(state->entries.size() + 1);
  entry.id = id;
  // All three or none: a failed store leaves the table as it was.
  auto& waiterIds = state->idsByWaiter[entry.empId];
  state->idByOrderLine.emplace(aLine.idTOrder, id);
  try {
    waiterIds.push_back(id);
    state->entries.push_back(std::move(entry));
    fStored.store(state->entries.size());
  } catch (...) {
    if (!waiterIds.empty() && waiterIds.back() == id) waiterIds.pop_back();
    state->idByOrderLine.erase(aLine.idTOrder);
    throw;
  }
  return id;
}

std::vector<TShowOrderEntry> TShowOrderTable::Filter(std::int32_t aEmpId,
                                                     std::int32_t aAfterId) const {
  std::vector<TShowOrderEntry> view;
  // Held until the copying ends, since an append may reallocate the waiter's id vector.
  auto state = fState.read_lock();
  auto found = state->idsByWaiter.find(aEmpId);
  if (found == state->idsByWaiter.end()) return view;
  const std::vector<std::int32_t>& ids = found->second;
  // For ids 1, 4, 7 and aAfterId 4 this points at 7; after 7 it is the end and the view stays
  // empty.
  auto from = std::upper_bound(ids.begin(), ids.end(), aAfterId);
  view.reserve(static_cast<std::size_t>(ids.end() - from));
  for (auto it = from; it != ids.end(); ++it) {
    view.push_back(state->entries[static_cast<std::size_t>(*it - 1)]);
  }
  return view;
}

TShowOrderTable& mtShowOrder() {
  // Never destroyed: the poller and request threads may still run while the process ends.
  static auto* table = new TShowOrderTable();
  return *table;
}

bool GetTOrderToMemTable(const TMessageNotification& MessageData) {
  try {
    TShowOrderTable& table = mtShowOrder();
    if (!table.Active()) table.Open();
    if (table.Locate(MessageData.idTOrder)) return false;  // a known line
    // Stored before the push is decided, so a repeated line stops at the check above even if
    // queuing its push threw.
    table.Append(MessageData);
    // Nothing to push while local notifications are on (within a poller cycle, one reading).
    if (isLocalNotification()) return false;
    TPush::QueuePush(MessageData.msgTable, MessageData.msgItems, MessageData.EmpId);
  } catch (const std::exception& e) {
    WriteLog(std::string("Ошибка при заполнении виртуальной таблицы ") + e.what());
  } catch (...) {
    WriteLog("Ошибка при заполнении виртуальной таблицы ");
  }
  return false;
}
