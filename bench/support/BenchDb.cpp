/*
 * Opens client-library sessions on the server named by the environment and builds a fresh database
 * through them. createPosDatabase drives the rest: connect opens a session with no current
 * database, execAll creates and selects the new one and then runs each schema text that readFile
 * loads. The same session goes back to the caller, still on that database. Failures surface as
 * exceptions, and the handle closes the session while they unwind.
 */
#include "support/BenchDb.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace benchsupport {

platform::db::ConnectionParams serverParams() {
  auto env = [](const char* aName) {
    const char* v = std::getenv(aName);
    if (!v) throw std::runtime_error(std::string(aName) + " is not set: use bench/run");
    return std::string(v);
  };
  platform::db::ConnectionParams p;
  p.host = env("TRIVODESK_TEST_DB_HOST");
  p.port = static_cast<unsigned>(std::stoul(env("TRIVODESK_TEST_DB_PORT")));
  p.user = env("TRIVODESK_TEST_DB_USER");
  p.password = env("TRIVODESK_TEST_DB_PASSWORD");
  return p;
}

MysqlHandle connect(const platform::db::ConnectionParams& aParams, const char* aDatabase,
                    unsigned long aFlags) {
  MysqlHandle m(mysql_init(nullptr));
  if (!m) throw std::runtime_error("cannot connect: out of memory");
  // Set between mysql_init and mysql_real_connect because the character set is agreed while
  // connecting.
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m.get(), aParams.host.c_str(), aParams.user.c_str(),
                          aParams.password.c_str(), aDatabase, aParams.port, nullptr, aFlags)) {
    throw std::runtime_error(std::string("cannot connect: ") + mysql_error(m.get()));
  }
  return m;
}

void execAll(MYSQL* aM, const std::string& aSql) {
  if (mysql_real_query(aM, aSql.data(), aSql.size()) != 0) {
    throw std::runtime_error(std::string("statement failed: ") + mysql_error(aM));
  }
  // Each statement's result has to be taken before the session accepts another query.
  // mysql_next_result gives 0 while more results follow, -1 after the last and a positive value on
  // an error. A lone INSERT makes one pass: no rows to free, then -1.
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(aM)) mysql_free_result(res);
    const int next = mysql_next_result(aM);
    if (next > 0) throw std::runtime_error(std::string("statement failed: ") + mysql_error(aM));
    if (next < 0) break;
  }
}

std::string readFile(const std::string& aPath) {
  std::ifstream in(aPath);
  if (!in) throw std::runtime_error("cannot read " + aPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

MysqlHandle createPosDatabase(const platform::db::ConnectionParams& aParams,
                              const std::string& aDatabase, PosSchema aSchema) {
  MysqlHandle m = connect(aParams, nullptr, CLIENT_MULTI_STATEMENTS);
  // The name enters the SQL as it stands, so it must be valid as an unquoted identifier.
  execAll(m.get(), "DROP DATABASE IF EXISTS " + aDatabase + "; CREATE DATABASE " + aDatabase +
                       " CHARACTER SET utf8mb4; USE " + aDatabase);
  const std::string schema = TRIVODESK_SCHEMA_DIR;
  execAll(m.get(), readFile(schema + "/pos_schema.sql"));
  // Runs second because it extends a table that the first schema file creates.
  if (aSchema == PosSchema::WithWaiterColumn) {
    execAll(m.get(), readFile(schema + "/pos_schema_waiter.sql"));
  }
  return m;
}

}  // namespace benchsupport
