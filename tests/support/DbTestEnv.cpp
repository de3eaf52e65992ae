/*
 * Creates throwaway databases on a test server and runs the tests' SQL on them. PosDatabase sends
 * its statements through the one session of its Admin, whose run() hands result rows to a callback
 * that drops, picks or collects them. PosDbTest shares a single PosDatabase through gSuiteDb from
 * SetUpTestSuite() to TearDownTestSuite() and empties it before each test. GeneralLog uses the
 * same session to count entries of the server's log table, bounded by times read from the server.
 */
#include "support/DbTestEnv.h"

#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "data/Classes.MySql.Query.h"

namespace testsupport {
namespace {

// An unset variable reads as an empty one, since a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

platform::db::ConnectionParams serverParams() {
  platform::db::ConnectionParams p;
  p.host = env("TRIVODESK_TEST_DB_HOST");
  p.user = env("TRIVODESK_TEST_DB_USER");
  p.password = env("TRIVODESK_TEST_DB_PASSWORD");
  const std::string port = env("TRIVODESK_TEST_DB_PORT");
  // An empty password passes, as an account may have none.
  if (p.host.empty() || p.user.empty() || port.empty()) {
    throw std::runtime_error(
        "TRIVODESK_TEST_DB_* are not set: run the tests with scripts/test or scripts/with-db");
  }
  p.port = static_cast<unsigned>(std::stoul(port));
  return p;
}

std::string fixturePath(const std::string& relative) {
  return std::string(TRIVODESK_FIXTURES_DIR) + "/" + relative;
}

// An admin session that may send several statements at once.
struct PosDatabase::Admin {
  MYSQL* mysql = nullptr;
  ~Admin() {
    if (mysql) mysql_close(mysql);
  }
  // Reads the handle's last error, so it has to come before any other call on that handle.
  void fail(const std::string& what) { throw std::runtime_error(what + ": " + mysql_error(mysql)); }
  void connect(const platform::db::ConnectionParams& p, const char* db) {
    mysql = mysql_init(nullptr);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A test that stops and resumes its server goes on with the same database afterwards.
    const my_bool reconnect = 1;
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    // A refused connection leaves the handle in place: fail() still reads its message and the
    // destructor closes it.
    if (!mysql_real_connect(mysql, p.host.c_str(), p.user.c_str(), p.password.c_str(), db, p.port,
                            nullptr, CLIENT_MULTI_STATEMENTS)) {
      fail("cannot connect to the test server");
    }
  }
  // Runs every statement; calls onRow for each row of each result.
  template <class F>
  void run(const std::string& sql, F&& onRow) {
    // Reports a failure of the first statement only; those of later statements come from
    // mysql_next_result() below.
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) fail("statement failed: " + sql);
    for (;;) {
      MYSQL_RES* res = mysql_store_result(mysql);
      if (res) {
        unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          unsigned long* len = mysql_fetch_lengths(res);
          std::vector<std::optional<std::string>> cells(n);
          for (unsigned i = 0; i < n; ++i) {
            // Built with the length, so that zero bytes inside a value survive; an SQL NULL leaves
            // the cell without a value.
            if (row[i]) cells[i].emplace(row[i], len[i]);
          }
          onRow(cells);
        }
        mysql_free_result(res);
      } else if (mysql_field_count(mysql) != 0) {
        // A null result is normal for a statement without columns, such as an INSERT; with columns
        // expected it means that reading failed.
        fail("reading a result failed: " + sql);
      }
      // 0 means another result follows, -1 that there are no more, above 0 an error. Results must
      // be read to the end, or the session refuses the next statement as out of sync.
      int next = mysql_next_result(mysql);
      if (next > 0) fail("statement failed: " + sql);
      if (next < 0) break;
    }
  }
};

PosDatabase::PosDatabase(const std::string& name, Schema schema)
    : params_(serverParams()), admin_(std::make_unique<Admin>()) {
  params_.database = name;
  // Connects without a database, because the one named in params_ may not exist yet.
  admin_->connect(params_, nullptr);
  // The closing USE lets later statements name tables without a prefix and makes DATABASE() return
  // this name.
  exec("DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name +
       "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci; USE `" + name + "`");
  if (schema != Schema::None) execFile(fixturePath("pos_schema.sql"));
  if (schema == Schema::Full) execFile(fixturePath("pos_schema_waiter.sql"));
}

PosDatabase::~PosDatabase() {
  try {
    // Caught here because an exception that leaves a destructor ends the program.
    exec("DROP DATABASE IF EXISTS `" + params_.database + "`");
  } catch (const std::exception&) {
    // The server may be gone already (a test that stops it); nothing to clean then.
  }
}

void PosDatabase::exec(const std::string& sql) {
  admin_->run(sql, [](const auto&) {});
}

std::string PosDatabase::scalar(const std::string& sql) {
  std::string value = "<none>";
  bool first = true;
  admin_->run(sql, [&](const auto& cells) {
    // Only the very first row counts, even over several results: "SELECT 1; SELECT 2" gives "1".
    if (first && !cells.empty()) value = cells[0] ? *cells[0] : "";
    first = false;
  });
  return value;
}

std::vector<std::string> PosDatabase::rows(const std::string& sql) {
  std::vector<std::string> out;
  // A row (1, NULL) becomes "1|NULL"; rows of several results follow one another in one list.
  admin_->run(sql, [&](const auto& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) line += "|";
      line += cells[i] ? *cells[i] : "NULL";
    }
    out.push_back(line);
  });
  return out;
}

void PosDatabase::execFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  exec(text.str());
}

void PosDatabase::truncateAll() {
  std::vector<std::string> tables;
  // The table type leaves out views, which cannot be truncated.
  admin_->run("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                  params_.database + "' AND table_type = 'BASE TABLE'",
              [&](const auto& cells) { tables.push_back(*cells[0]); });
  if (tables.empty()) return;
  // Only the tables that hold rows or have used their counter: truncating is slow on InnoDB.
  std::string probe;
  for (const std::string& t : tables) {
    if (!probe.empty()) probe += " UNION ALL ";
    // The parentheses tie LIMIT 1 to this one SELECT, so a table yields its name once if it has
    // rows and nothing if it is empty.
    probe += "(SELECT '" + t + "' FROM `" + t + "` LIMIT 1)";
  }
  // Adds tables that are empty now but whose counter has moved, so that ids start at 1 again.
  // Plain UNION drops duplicates: a table found both ways is truncated once.
  probe += " UNION SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
           params_.database + "' AND auto_increment > 1";
  std::string statements;
  // Only gathers the statements, because run() is still stepping through the probe's results while
  // the callback works.
  admin_->run(probe,
              [&](const auto& cells) { statements += "TRUNCATE TABLE `" + *cells[0] + "`;"; });
  if (!statements.empty()) exec(statements);
}

namespace {
// Null outside a suite's run. One pointer is enough, as GoogleTest runs the suites of a process
// one after another.
PosDatabase* gSuiteDb = nullptr;

std::string suiteDatabaseName() {
  std::string name = "t_";
  if (const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite()) {
    name += suite->name();
  }
  // The process id keeps test programs that run at the same time apart: suite MenuTest in process
  // 123 gets "t_menutest_123".
  name += "_" + std::to_string(::getpid());
  // Parameterized suites have a "/" in their names; it becomes "_" like any other character that
  // is not a letter or digit.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
  });
  // MySQL allows at most 64 characters in a database name.
  return name.substr(0, 64);
}
}  // namespace

GeneralLog::GeneralLog(PosDatabase& db) : fDb(db) {
  // The counts query mysql.general_log, so the log has to go to a table. It is on before fOn is
  // taken, so sessions opened from fOn on are logged.
  fDb.exec("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1");
  fOn = fDb.scalar("SELECT NOW(6)");
  Mark();
}

GeneralLog::~GeneralLog() {
  try {
    fDb.exec("SET GLOBAL general_log = 0");
  } catch (const std::exception&) {
  }
}

// The server's own clock, in microseconds, because event_time is stamped by that clock too.
void GeneralLog::Mark() { fSince = fDb.scalar("SELECT NOW(6)"); }

int GeneralLog::Connects() {
  // A Connect entry names the database the session opened with. The admin session named none, so
  // it does not match.
  return std::stoi(fDb.scalar(
      "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Connect' AND event_time >= '" +
      fSince + "' AND argument LIKE CONCAT('% on ', DATABASE(), ' %')"));
}

int GeneralLog::Statements() {
  // Two time bounds: statements count from fSince, but their sessions may have been opened any
  // time since fOn. A connection opened before Mark() and used again after it is therefore still
  // counted.
  return std::stoi(fDb.scalar(
      "SELECT COUNT(*) FROM mysql.general_log q WHERE q.event_time >= '" + fSince +
      "' AND q.command_type IN ('Query', 'Execute') AND q.thread_id IN (SELECT c.thread_id FROM "
      "mysql.general_log c WHERE c.command_type = 'Connect' AND c.event_time >= '" +
      fOn + "' AND c.argument LIKE CONCAT('% on ', DATABASE(), ' %'))"));
}

void PosDbTest::SetUpTestSuite() {
  gSuiteDb = new PosDatabase(suiteDatabaseName());
  // Comes after the constructor, so the database exists before the ring learns of it.
  TConnectionRing::instance().configure(gSuiteDb->params());
}

void PosDbTest::TearDownTestSuite() {
  delete gSuiteDb;
  gSuiteDb = nullptr;
}

void PosDbTest::SetUp() { db().truncateAll(); }

// Valid only between SetUpTestSuite() and TearDownTestSuite(); outside them the pointer is null.
PosDatabase& PosDbTest::db() { return *gSuiteDb; }

}  // namespace testsupport
