#include "data/Classes.MySql.Query.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/Mutex.h"

using platform::db::Connection;
using platform::db::ConnectionParams;
using platform::db::Query;

// ---------------------------------------------------------------------------------------------
// The ring

// A slot's lock passes from take() to the lease that releases it, which the thread-safety
// analysis cannot follow: the functions that hand a lock or the connection on are exempt from it.
struct TConnectionRing::Slot {
  // Held by the thread that took the connection; the same thread may take it again.
  platform::RecursiveTimedMutex mutex;
  Connection connection GUARDED_BY(mutex);
  int number = 0;
  // Whether the connection was given back with its session open; read without the lock as a hint
  // only (the taker checks again under the lock).
  std::atomic<bool> hasSession{false};
};

thread_local TConnectionRing::THeldSlots TConnectionRing::tHeld;

bool TConnectionRing::THeldSlots::contains(const Slot* aSlot) const {
  return std::find(slots_, slots_ + count_, aSlot) != slots_ + count_;
}

void TConnectionRing::THeldSlots::removeLatest(const Slot* aSlot) {
  for (std::size_t i = count_; i-- > 0;) {
    if (slots_[i] == aSlot) {
      std::copy(slots_ + i + 1, slots_ + count_, slots_ + i);
      --count_;
      return;
    }
  }
}

void TConnectionRing::ensureHeldRoom(std::size_t aMore) {
  if (!tHeld.hasRoomFor(aMore)) throw std::logic_error("ring connections nested too deeply");
}

namespace {
// The unit of work open on this thread, if any: its session stays connected until it ends.
thread_local const TUnitOfWork* tUnit = nullptr;
}  // namespace

TConnectionRing::TConnectionRing() : slots_(new Slot[kSize]) {
  for (int i = 0; i < kSize; ++i) slots_[i].number = i + 1;
}

TConnectionRing& TConnectionRing::instance() {
  // Never destroyed: request threads may still run while the process ends.
  static auto* ring = new TConnectionRing();
  return *ring;
}

void TConnectionRing::configure(const ConnectionParams& params) {
  for (int i = 0; i < kSize; ++i) {
    platform::RecursiveLock lock(slots_[i].mutex);
    slots_[i].connection.configure(params);
    slots_[i].hasSession.store(false);
  }
}

Connection& TConnectionRing::connection(int number) NO_THREAD_SAFETY_ANALYSIS {
  if (number < 1 || number > kSize) {
    throw std::out_of_range("no ring connection con" + std::to_string(number));
  }
  return slots_[number - 1].connection;
}

TConnectionRing::Lease TConnectionRing::take() NO_THREAD_SAFETY_ANALYSIS {
  // Advance, select and wrap in one atomic step: position 1..19 selects con2..con20, position 20
  // (or any other value) selects con1, and a position of 20 or more starts again at 0.
  int old = position_.load();
  int advanced = 0;
  do {
    advanced = old + 1;
  } while (!position_.compare_exchange_weak(old, advanced >= kSize ? 0 : advanced));
  const int number = (advanced >= 1 && advanced <= kSize - 1) ? advanced + 1 : 1;
  ensureHeldRoom(1);
  if (!tHeld.empty()) {
    // Nested on this thread: its own connection again, never a wait while holding one.
    Slot* held = tHeld.back();
    held->mutex.lock();
    tHeld.push(held);
    return Lease(held, held->number);
  }
  // A connection without a session is passed over for a free one that kept its own, so that a
  // connect is paid only when no kept session is free. Once every connection has a session (the
  // data module opens all twenty at start-up) the order is the ring's.
  Slot* chosen = &slots_[number - 1];
  if (!chosen->hasSession.load(std::memory_order_relaxed)) {
    for (int k = 1; k < kSize; ++k) {
      Slot& other = slots_[(number - 1 + k) % kSize];
      if (!other.hasSession.load(std::memory_order_relaxed) || !other.mutex.try_lock()) continue;
      if (other.connection.connected()) {
        tHeld.push(&other);
        other.connection.beginUse();
        return Lease(&other, other.number);
      }
      other.mutex.unlock();
    }
  }
  Slot& slot = *chosen;
  if (!slot.mutex.try_lock_for(kTakeTimeout)) {
    throw TRingBusyError("Соединение с БД con" + std::to_string(number) + " занято дольше " +
                         std::to_string(kTakeTimeout.count()) + " с");
  }
  tHeld.push(&slot);
  slot.connection.beginUse();
  return Lease(&slot, number);
}

std::vector<TConnectionRing::Lease> TConnectionRing::holdAll() NO_THREAD_SAFETY_ANALYSIS {
  // Connections are locked in their numbers' order; no other thread waits while it holds one,
  // so this cannot close a circle.
  ensureHeldRoom(kSize);
  std::vector<Lease> leases;
  leases.reserve(kSize);
  for (int i = 0; i < kSize; ++i) {
    Slot& slot = slots_[i];
    if (!slot.mutex.try_lock_for(kTakeTimeout)) {
      throw TRingBusyError("Соединение с БД con" + std::to_string(slot.number) + " занято дольше " +
                           std::to_string(kTakeTimeout.count()) + " с");
    }
    tHeld.push(&slot);
    slot.connection.beginUse();
    leases.push_back(Lease(&slot, slot.number));
  }
  return leases;
}

TConnectionRing::Lease::Lease(Lease&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), number_(std::exchange(other.number_, 0)) {}

TConnectionRing::Lease& TConnectionRing::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, nullptr);
    number_ = std::exchange(other.number_, 0);
  }
  return *this;
}

TConnectionRing::Lease::~Lease() { release(); }

Connection& TConnectionRing::Lease::connection() const NO_THREAD_SAFETY_ANALYSIS {
  return slot_->connection;
}

void TConnectionRing::Lease::release() NO_THREAD_SAFETY_ANALYSIS {
  if (slot_) {
    tHeld.removeLatest(slot_);
    // The thread's last lease on it: the session goes back to the ring clean and stays open.
    // A unit of work hands its session back reset itself.
    if (!tUnit && !tHeld.contains(slot_)) {
      slot_->connection.giveBack();
      slot_->hasSession.store(slot_->connection.connected(), std::memory_order_relaxed);
    }
    slot_->mutex.unlock();
    slot_ = nullptr;
    number_ = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Handed-out queries

TQueryHandle::TQueryHandle(TConnectionRing::Lease lease, std::unique_ptr<Query> query)
    : lease_(std::move(lease)), query_(std::move(query)) {}

TQueryHandle& TQueryHandle::operator=(TQueryHandle&& other) noexcept {
  if (this != &other) {
    release();
    lease_ = std::move(other.lease_);
    query_ = std::move(other.query_);
  }
  return *this;
}

TQueryHandle::~TQueryHandle() { release(); }

void TQueryHandle::release() noexcept {
  if (query_) {
    query_->close();
    query_.reset();
  }
  lease_.release();
}

// ---------------------------------------------------------------------------------------------
// Operations

namespace {

// One helper: a query on the next ring connection. The destructor is the common frame's last
// step: close the query and give the connection back to the ring, on every path.
class THelper {
 public:
  THelper() : fLease(TConnectionRing::instance().take()), fQuery(fLease.connection()) {}
  ~THelper() { fQuery.close(); }
  THelper(const THelper&) = delete;
  THelper& operator=(const THelper&) = delete;

  Query& query() { return fQuery; }
  Connection& connection() { return fLease.connection(); }

 private:
  TConnectionRing::Lease fLease;
  Query fQuery;
};

void bindNoCase(Query& aQuery, const TSqlParamList& aParamList) {
  for (const TSqlParam& p : aParamList) aQuery.bindText(p.paramName, p.paramValue);
}

int firstRowInteger(Query& aQuery, const std::string& aFieldResult) {
  aQuery.execute();
  if (aQuery.recordCount() == 0) return -1;
  return static_cast<int>(aQuery.field(aFieldResult).asInteger());
}

}  // namespace

void TQueryHelper::ExecuteSql(const std::string& aSql) {
  THelper helper;
  helper.query().setSql(aSql);
  helper.query().execute();
}

void TQueryHelper::ExecuteSql(const std::string& aSql, const TSqlParamList& aParamList) {
  THelper helper;
  Query& q = helper.query();
  q.setSql(aSql);
  for (const TSqlParam& p : aParamList) {
    if (auto index = q.findParamExact(p.paramName)) {
      platform::db::ParamValue v;
      v.kind = platform::db::ParamValue::Kind::Text;
      v.text = p.paramValue;
      q.bind(*index, std::move(v));
    }
  }
  q.execute();
}

TQueryHandle TQueryHelper::getQuery(const std::string& aSql) { return getQuery(aSql, {}); }

TQueryHandle TQueryHelper::getQuery(const std::string& aSql, const TSqlParamList& aParamList) {
  TConnectionRing::Lease lease = TConnectionRing::instance().take();
  auto query = std::make_unique<Query>(lease.connection());
  try {
    query->setSql(aSql);
    bindNoCase(*query, aParamList);
  } catch (const std::exception&) {
    // Nothing has run yet; the lease and the query are freed here.
    return TQueryHandle();
  }
  return TQueryHandle(std::move(lease), std::move(query));
}

TQueryHandle TakeQuery(const std::string& aSql, const TSqlParamList& aParamList) {
  TQueryHandle query = TQueryHelper::getQuery(aSql, aParamList);
  if (!query) throw platform::db::DbError("Запрос не подготовлен", 0, {}, aSql);
  return query;
}

int TQueryHelper::getValue(const std::string& aSql, const std::string& aFieldResult) {
  THelper helper;
  helper.query().setSql(aSql);
  return firstRowInteger(helper.query(), aFieldResult);
}

int TQueryHelper::getValue(const std::string& aSql, const std::string& aFieldResult,
                           const TSqlParamList& aParamList) {
  THelper helper;
  helper.query().setSql(aSql);
  bindNoCase(helper.query(), aParamList);
  return firstRowInteger(helper.query(), aFieldResult);
}

int TQueryHelper::getOpenValue(const std::string& aSql, const std::string& aFieldResult) {
  return getValue(aSql, aFieldResult);
}

std::string TQueryHelper::getValueStr(const std::string& aSql, const std::string& aFieldResult) {
  THelper helper;
  Query& q = helper.query();
  q.setSql(aSql);
  q.execute();
  if (q.recordCount() == 0) return {};
  return q.field(aFieldResult).asString();
}

std::vector<std::string> TQueryHelper::getStrings(const std::string& aSql,
                                                  const std::string& aResultName) {
  THelper helper;
  Query& q = helper.query();
  q.setSql(aSql);
  q.execute();
  std::vector<std::string> lines;
  lines.reserve(q.recordCount() + 1);
  lines.push_back(q.recordCount() > 0 ? "выбрать" : "нет данных");
  for (q.first(); !q.eof(); q.next()) lines.push_back(q.field(aResultName).asString());
  return lines;
}

std::string TQueryHelper::getDBName() {
  THelper helper;
  return helper.connection().params().database;
}

void TQueryHelper::setFlag(const std::string& key_name, const std::string& value) {
  THelper helper;
  Query& q = helper.query();
  q.setSql("SELECT id FROM c_base WHERE key_name=:keyname");
  q.bindText("keyname", key_name);
  q.execute();
  if (q.recordCount() == 0) {
    q.setSql("INSERT INTO c_base (key_name,key_value) VALUES (:keyname,:value)");
  } else {
    q.setSql("UPDATE c_base SET key_value=:value WHERE key_name=:keyname");
  }
  q.bindText("keyname", key_name);
  q.bindText("value", value);
  q.execute();
}

std::string TQueryHelper::getFlag(const std::string& key_name, const std::string& aDefault) {
  std::string result = aDefault;
  THelper helper;
  Query& q = helper.query();
  q.setSql("SELECT key_value FROM c_base WHERE key_name=:keyname");
  q.bindText("keyname", key_name);
  q.execute();
  if (q.recordCount() > 0) result = q.field("key_value").asString();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Units of work

namespace {
// Released at commit: a transaction that the server rolled back on its own has lost it.
constexpr const char* kUnitSavepoint = "trivo_unit";
}  // namespace

TUnitOfWork::TUnitOfWork() {
  if (tUnit || TConnectionRing::heldByThisThread()) {
    throw std::logic_error("a unit of work needs a thread that holds no ring connection");
  }
  fLease = TConnectionRing::instance().take();
  Connection& connection = fLease.connection();
  tUnit = this;
  try {
    // A kept session, given back clean by its last use: nothing of it carries over.
    Run("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    Run("SET autocommit = 0");
    Run("START TRANSACTION");
    Run((std::string("SAVEPOINT ") + kUnitSavepoint).c_str());
  } catch (...) {
    connection.reset();
    tUnit = nullptr;
    throw;
  }
}

TUnitOfWork::~TUnitOfWork() {
  Connection& connection = fLease.connection();
  if (!fCommitted && connection.connected()) {
    try {
      Run("ROLLBACK");
    } catch (const std::exception&) {
      // A lost session has rolled back on the server already; the reset below closes it here.
    }
  }
  // The isolation level and autocommit are the unit's own: the session goes back at the
  // server's defaults (a lost one is closed).
  connection.reset();
  tUnit = nullptr;
}

void TUnitOfWork::Run(const char* aSql) {
  Query query(fLease.connection());
  query.setSql(aSql);
  query.execute();
}

void TUnitOfWork::Commit() {
  try {
    Run((std::string("RELEASE SAVEPOINT ") + kUnitSavepoint).c_str());
  } catch (const platform::db::DbError& e) {
    // 1305: no such savepoint, so the transaction it was set in has been rolled back.
    if (e.serverErrno() != 1305) throw;
    throw platform::db::DbError(
        "Транзакция отменена сервером до её завершения (взаимная блокировка или истекло "
        "ожидание блокировки)",
        e.serverErrno(), e.sqlState(), e.statement());
  }
  Run("COMMIT");
  fCommitted = true;
}

bool TUnitOfWork::active() { return tUnit != nullptr; }
