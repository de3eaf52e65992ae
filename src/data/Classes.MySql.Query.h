#pragma once
// TQueryHelper: class-level SQL operations over the ring of twenty POS database connections, and
// the settings store on the table c_base.
//
// The ring. TConnectionRing owns con1..con20 for the life of the process (the data module
// configures them). Helpers take them in the order con2, con3, ..., con20, con1, con2, ... from an
// atomic ring position, so helpers created at the same moment take different connections; a
// connection without a session is passed over for a free one that has kept its session, so
// that a connect is paid only when no kept session is free.
//
// Exclusive use. A taken connection is exclusive to the thread that took it until it is released:
// a helper whose ring connection is held by another thread waits for it, and fails with
// TRingBusyError after TConnectionRing::kTakeTimeout. A thread that already holds a connection
// (a method that holds a query from getQuery and calls another helper operation) is given that
// same connection again and uses it serially. So a thread holds at most one ring connection and
// never waits while holding one: twenty or more such methods at once cannot wait for each other.
// A lease is released on the thread that took it.
//
// Kept sessions. Every operation connects its ring connection when needed, runs its statement
// with the whole result fetched, and at the end closes the query and gives the connection back
// with its session open, so that the next operation on it pays no connect and no sql_mode
// statement. Taking a connection starts a use of its kept session and the thread's last lease
// ends it (platform::db::Connection::beginUse and giveBack): a session that the server ended while
// idle is reopened before anything is sent, a statement that finds its kept session gone is sent
// once more only when it cannot have run or is a plain read, and a session is given back with
// nothing open or pending and, after anything but plain reads, reset. Nested operations of a
// thread share one use, so a method's statements run on one session. Inside a unit of work
// (TUnitOfWork, below) the operations of its thread run on the unit's session. Errors are the
// database layer's exceptions; nothing is caught here except in getQuery.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Database.h"

struct TSqlParam {
  std::string paramName;
  std::string paramValue;
};
using TSqlParamList = std::vector<TSqlParam>;

class TRingBusyError : public platform::db::DbError {
 public:
  using platform::db::DbError::DbError;
};

class TConnectionRing {
 public:
  static constexpr int kSize = 20;
  static constexpr std::chrono::seconds kTakeTimeout{30};

  static TConnectionRing& instance();  // process-wide, never destroyed

  // Sets the parameters of all twenty connections (each is closed first). Not to be called while
  // helpers run.
  void configure(const platform::db::ConnectionParams& params);
  // Connection conN (1..20); for the data module's own set-up and for tests.
  platform::db::Connection& connection(int number);

  // The next ring connection, locked for the calling thread. Throws TRingBusyError.
  class Lease;
  Lease take();

  // Every ring connection, locked for the calling thread until the returned object ends (for
  // reconfiguring them while no other thread runs a statement). Helper operations of the holding
  // thread run on one of them meanwhile. Throws TRingBusyError.
  std::vector<Lease> holdAll();

  // Whether the calling thread holds a ring connection.
  static bool heldByThisThread() { return !tHeld.empty(); }

  // The ring position (0 after load); for tests that check the order.
  int position() const { return position_.load(); }
  void resetPosition() { position_.store(0); }

 private:
  TConnectionRing();
  struct Slot;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<int> position_{0};
  // The ring connections this thread holds, one entry per lease, the latest last. They are all
  // the same connection (a holding thread is always given the one it holds), except under
  // holdAll(). A fixed array rather than a vector: a thread-local object with a destructor is not
  // safe at thread exit everywhere (MinGW's emulated thread storage may be freed before such
  // destructors run, which then free what they read from freed memory).
  class THeldSlots {
   public:
    bool empty() const { return count_ == 0; }
    bool hasRoomFor(std::size_t aMore) const { return count_ + aMore <= kCapacity; }
    Slot* back() const { return slots_[count_ - 1]; }
    void push(Slot* aSlot) { slots_[count_++] = aSlot; }
    bool contains(const Slot* aSlot) const;
    void removeLatest(const Slot* aSlot);  // the latest entry of aSlot, if any

   private:
    static constexpr std::size_t kCapacity = 256;
    Slot* slots_[kCapacity];
    std::size_t count_ = 0;
  };
  static thread_local THeldSlots tHeld;
  // Throws before anything is locked when this thread's leases are nested beyond any real use.
  static void ensureHeldRoom(std::size_t aMore);
};

class TConnectionRing::Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();
  platform::db::Connection& connection() const;
  int number() const { return number_; }  // 1..20, 0 when empty
  explicit operator bool() const { return slot_ != nullptr; }
  void release();  // unlocks; the thread's last lease on it gives the session back clean

 private:
  friend class TConnectionRing;
  Lease(Slot* slot, int number) : slot_(slot), number_(number) {}
  Slot* slot_ = nullptr;
  int number_ = 0;
};

// A query handed out by getQuery. Move-only; owns the query and its ring connection. Releasing
// (explicitly or by the destructor, on every path) closes the query and gives the connection back
// to the ring (its session kept, see above).
class TQueryHandle {
 public:
  TQueryHandle() = default;
  TQueryHandle(TQueryHandle&&) noexcept = default;
  TQueryHandle& operator=(TQueryHandle&& other) noexcept;
  ~TQueryHandle();

  explicit operator bool() const { return query_ != nullptr; }
  platform::db::Query& operator*() const { return *query_; }
  platform::db::Query* operator->() const { return query_.get(); }
  platform::db::Query* get() const { return query_.get(); }
  int connectionNumber() const { return lease_.number(); }
  void release() noexcept;

 private:
  friend class TQueryHelper;
  TQueryHandle(TConnectionRing::Lease lease, std::unique_ptr<platform::db::Query> query);
  TConnectionRing::Lease lease_;
  std::unique_ptr<platform::db::Query> query_;
};

class TQueryHelper {
 public:
  static void ExecuteSql(const std::string& aSql);
  // Exact-case names; entries that name no parameter are skipped; a later entry overrides.
  static void ExecuteSql(const std::string& aSql, const TSqlParamList& aParamList);

  // Not yet run; an empty handle when preparing failed (a list entry naming no parameter).
  static TQueryHandle getQuery(const std::string& aSql);
  static TQueryHandle getQuery(const std::string& aSql, const TSqlParamList& aParamList);

  // The column of the first row as an integer; -1 when there is no row. With a list: names
  // without regard to case, an unknown name fails with ParamNotFound.
  static int getValue(const std::string& aSql, const std::string& aFieldResult);
  static int getValue(const std::string& aSql, const std::string& aFieldResult,
                      const TSqlParamList& aParamList);
  static int getOpenValue(const std::string& aSql, const std::string& aFieldResult);
  // The column of the first row as text; "" when there is no row.
  static std::string getValueStr(const std::string& aSql, const std::string& aFieldResult);
  // First line "выбрать" (rows) or "нет данных" (none), then the column of each row as text.
  static std::vector<std::string> getStrings(const std::string& aSql,
                                             const std::string& aResultName);
  static std::string getDBName();

  static void setFlag(const std::string& key_name, const std::string& value);
  static std::string getFlag(const std::string& key_name, const std::string& aDefault);
};

// A scoped unit of work: one database session and one transaction for everything the creating
// thread runs through the query helper while the unit lives.
//
// The constructor takes one ring connection for the thread (waiting as take() does) with its kept
// session (clean, see above; opened when there is none), and sends "SET SESSION TRANSACTION
// ISOLATION LEVEL READ COMMITTED", "SET autocommit = 0" and "START TRANSACTION". Every helper
// operation and every query from getQuery on this thread then runs on that session. Commit()
// commits; a unit that ends without a successful Commit() rolls back. Either way the session is
// reset at the end (mysql_reset_connection) and stays open, so no session state outlives the
// unit.
//
// A transaction that the server ended on its own (a deadlock rolls the whole transaction back,
// also when the caller caught that statement's error and went on) is never committed in part:
// autocommit is off, so the statements after it wait in a new transaction, and Commit() finds
// the unit's savepoint gone and throws instead. A lost session is never reconnected inside the
// unit: its next statement fails.
//
// Tables without transactions (MyISAM) keep what was written to them before a rollback.
//
// One unit per thread at a time, created on a thread that holds no ring connection (else
// std::logic_error). Not shared between threads. Errors: DbError, TRingBusyError.
class TUnitOfWork {
 public:
  TUnitOfWork();
  ~TUnitOfWork();
  TUnitOfWork(const TUnitOfWork&) = delete;
  TUnitOfWork& operator=(const TUnitOfWork&) = delete;

  // Commits the transaction; throws DbError when it cannot (the session is lost, or the server
  // rolled the transaction back before), and the destructor then rolls back what is left.
  void Commit();
  // The ring connection the unit runs on (1..20).
  int connectionNumber() const { return fLease.number(); }
  // True on a thread inside a unit.
  static bool active();

 private:
  void Run(const char* aSql);
  TConnectionRing::Lease fLease;
  bool fCommitted = false;
};

// getQuery for callers that cannot go on without the query: never an empty handle, a query that
// could not be prepared throws platform::db::DbError("Запрос не подготовлен") naming aSql.
TQueryHandle TakeQuery(const std::string& aSql, const TSqlParamList& aParamList = {});
