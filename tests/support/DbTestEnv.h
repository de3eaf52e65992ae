#pragma once
// The tests' database: the throwaway MariaDB server that scripts/test (or scripts/with-db) starts,
// found through TRIVODESK_TEST_DB_{HOST,PORT,USER,PASSWORD}. Each suite gets a fresh database with
// the POS schema of tests/fixtures/pos_schema.sql and drops it at the end.
//
//   class MenuTest : public testsupport::PosDbTest {};
//   TEST_F(MenuTest, ...) { db().exec("INSERT INTO s_items ..."); ... }
//
// PosDbTest also points the connection ring (TQueryHelper) at the suite's database and clears
// the suite's tables before each test, so that every test states the rows it relies on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Database.h"

namespace testsupport {

// The server's coordinates with an empty database name; fails the test run when unset.
platform::db::ConnectionParams serverParams();

// A database of its own on the test server; dropped by the destructor.
class PosDatabase {
 public:
  // What a new database holds: nothing, the POS's own schema, or the schema with the column the
  // library adds on start-up (d_order.waiter_guid). The optional audit table z_module_logs is
  // loaded by the tests that want it: execFile(fixturePath("z_module_logs.sql")).
  enum class Schema { None, Pos, Full };
  // Creates `name` (dropping an older one) and loads the schema.
  explicit PosDatabase(const std::string& name, Schema schema = Schema::Full);
  ~PosDatabase();
  PosDatabase(const PosDatabase&) = delete;
  PosDatabase& operator=(const PosDatabase&) = delete;

  const platform::db::ConnectionParams& params() const { return params_; }
  const std::string& name() const { return params_.database; }

  // Runs one or more statements (separated by ";") as the admin account; throws on error.
  void exec(const std::string& sql);
  // The first column of the first row as text ("" for NULL, "<none>" for no row).
  std::string scalar(const std::string& sql);
  // Every row, each column as text ("NULL" for NULL), columns joined by "|".
  std::vector<std::string> rows(const std::string& sql);
  // Empties every table of the database (the schema stays).
  void truncateAll();
  // Loads a file of statements.
  void execFile(const std::string& path);

 private:
  struct Admin;
  platform::db::ConnectionParams params_;
  std::unique_ptr<Admin> admin_;
};

// Fixture base: one PosDatabase per suite, the ring configured on it, tables emptied per test.
class PosDbTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  static PosDatabase& db();
};

// The server's general log, for counting what this process sends to one database: turned on
// while the object lives (a test using it takes the CTest resource "general_log", since the log is
// the whole server's). Connects() counts the sessions opened on the database since Mark();
// Statements() the statements sent since Mark() by every session that was opened on it while the
// log was on.
class GeneralLog {
 public:
  explicit GeneralLog(PosDatabase& db);
  ~GeneralLog();
  GeneralLog(const GeneralLog&) = delete;
  GeneralLog& operator=(const GeneralLog&) = delete;

  void Mark();
  int Connects();
  int Statements();

 private:
  PosDatabase& fDb;
  std::string fSince;
  std::string fOn;
};

// The path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);

}  // namespace testsupport
