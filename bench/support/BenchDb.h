#pragma once
// The database set-up that the benchmarks share, for benchmarks only (the tests have their own in
// tests/support/DbTestEnv.h): the throwaway server that scripts/with-db starts (bench/run
// scripts run each benchmark through it), client-library sessions on it, and a fresh database
// with the POS schema of schema/ for a benchmark's rows.
//
//   platform::db::ConnectionParams params = benchsupport::serverParams();
//   benchsupport::MysqlHandle m = benchsupport::createPosDatabase(params, "bench_x");
//   benchsupport::execAll(m.get(), "INSERT INTO c_base ...; INSERT INTO s_items ...");
//
// Every function throws std::runtime_error on failure; none keeps state, so they may be called
// from any thread. A MysqlHandle is one session: use it from one thread at a time.
// The client library's header is part of this one because the benchmarks measure that library
// directly beside our own layers.

#include <mysql.h>

#include <memory>
#include <string>

#include "platform/Database.h"

namespace benchsupport {

// The server's coordinates from TRIVODESK_TEST_DB_{HOST,PORT,USER,PASSWORD}, with an empty
// database name. Throws naming the first variable that is not set.
platform::db::ConnectionParams serverParams();

// Closes a session of the client library.
struct MysqlCloser {
  void operator()(MYSQL* aM) const { mysql_close(aM); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// A new session (utf8mb4) on the server of `aParams` with `aDatabase` as the current database
// (nullptr: none; aParams.database is not used) and the client flags `aFlags`
// (e.g. CLIENT_MULTI_STATEMENTS). Throws "cannot connect: " with the server's message.
MysqlHandle connect(const platform::db::ConnectionParams& aParams, const char* aDatabase,
                    unsigned long aFlags = 0);

// Runs `aSql`, one statement or several separated by ";" (the session needs
// CLIENT_MULTI_STATEMENTS for several), and drops every result. Throws "statement failed: " with
// the server's message at the first statement that fails.
void execAll(MYSQL* aM, const std::string& aSql);

// The whole content of the file at `aPath`. Throws "cannot read <path>".
std::string readFile(const std::string& aPath);

// What a new database holds: the POS's own schema (schema/pos_schema.sql), or that schema
// with the column the library adds to it on start-up (d_order.waiter_guid, from
// schema/pos_schema_waiter.sql).
enum class PosSchema { Pos, WithWaiterColumn };

// Drops `aDatabase` when it exists, creates it (utf8mb4) and loads `aSchema` into it. Returns the
// session it used (CLIENT_MULTI_STATEMENTS, `aDatabase` current) for the benchmark's own rows.
MysqlHandle createPosDatabase(const platform::db::ConnectionParams& aParams,
                              const std::string& aDatabase,
                              PosSchema aSchema = PosSchema::WithWaiterColumn);

}  // namespace benchsupport
