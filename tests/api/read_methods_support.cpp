/*
 * Runs the read methods in-process against a database and a log folder of the suite's own. The
 * suite set-up builds the catalogue and the frame once, and the tests share them through
 * file-level pointers, so requests work only between suite set-up and tear-down. A test seeds
 * rows, sends a GET through the frame, then compares the body with one built by the same JSON
 * writer.
 */
#include "read_methods_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/JsonWire.h"
#include "data/LogFile.classes.h"
#include "support/LogReading.h"

namespace readtest {
namespace {

std::unique_ptr<TMethodCatalogue> gCatalogue;
std::unique_ptr<TDMWeb> gWeb;
std::filesystem::path gLogRoot;

std::filesystem::path logFile() { return testsupport::logFilePath(); }

}  // namespace

void ReadMethodsTest::SetUpTestSuite() {
  PosDbTest::SetUpTestSuite();
  TMethodList methods;
  AppendApiMethods(methods);
  gCatalogue = std::make_unique<TMethodCatalogue>(std::move(methods));
  gWeb = std::make_unique<TDMWeb>(*gCatalogue);
  // The log file's root folder is the downloads folder; this suite's own, without the
  // Kestrova_logs folder, so the file lies right in it.
  gLogRoot =
      std::filesystem::temp_directory_path() / ("trivo-reads-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(gLogRoot);
  ::setenv("XDG_DOWNLOAD_DIR", gLogRoot.string().c_str(), 1);
  SetLogRootLookup({});  // the log looks its folder up once: it has moved
}

// The frame was built over the catalogue, so it goes first. Removing the folder takes an error
// code, so a failure there cannot stop the database tear-down after it.
void ReadMethodsTest::TearDownTestSuite() {
  gWeb.reset();
  gCatalogue.reset();
  std::error_code ignored;
  std::filesystem::remove_all(gLogRoot, ignored);
  PosDbTest::TearDownTestSuite();
}

// Deleting the file is what limits logLines() to the current test; a file that does not exist yet
// is no error.
void ReadMethodsTest::SetUp() {
  PosDbTest::SetUp();
  std::error_code ignored;
  std::filesystem::remove(logFile(), ignored);
}

TDMWeb& ReadMethodsTest::web() { return *gWeb; }

platform::http::Response ReadMethodsTest::request(const std::string& aPath,
                                                  const std::string& aSession) {
  platform::http::Request request;
  request.method = "GET";
  request.target = "/datasnap/rest/TServerWaiterClass/" + aPath;
  if (!aSession.empty()) {
    request.headers.push_back({"Pragma", "dssession=" + aSession});
  }
  return web().HandleRequest(request);
}

std::string ReadMethodsTest::get(const std::string& aPath) {
  platform::http::Response response = request(aPath);
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; the body
  // is returned even after a failure.
  EXPECT_EQ(response.status, 200) << aPath << ": " << response.body;
  EXPECT_EQ(response.header("Content-Type"), "application/json") << aPath;
  return response.body;
}

// Parsing and writing again makes spacing and escapes in the expected text irrelevant, while the
// ordered type keeps key order significant. Malformed JSON throws.
std::string ReadMethodsTest::result(const std::string& aValueJson) {
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  envelope["result"] = nlohmann::ordered_json::array({nlohmann::ordered_json::parse(aValueJson)});
  return ToWireJson(envelope);
}

std::string ReadMethodsTest::errorReply(const std::string& aMessage) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = aMessage;
  return ToWireJson(body);
}

std::vector<std::string> ReadMethodsTest::logLines() {
  std::vector<std::string> lines;
  const std::string all = testsupport::readLogText();
  std::size_t begin = 0;
  while (begin < all.size()) {
    std::size_t end = all.find("\r\n", begin);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(begin, end - begin);
    // Only the first ": " ends the stamp: "10:15:00: a: b" gives "a: b".
    const std::size_t stamp = line.find(": ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    begin = end + 2;
  }
  return lines;
}

// Both extras are spliced in as they stand, so each needs its leading comma: ", menuid" with ", 5"
// gives (1, 'Касса', 5).
void ReadMethodsTest::seedPoint(int aPointId, const std::string& aPointColumns,
                                const std::string& aPointValues) {
  const std::string id = std::to_string(aPointId);
  db().exec("INSERT INTO c_base (key_name, key_value) VALUES ('idap', '" + id + "')");
  db().exec("INSERT INTO s_automated_point (id, name" + aPointColumns + ") VALUES (" + id +
            ", 'Касса'" + aPointValues + ")");
}

TableAway::TableAway(testsupport::PosDatabase& aDb, std::string aTable)
    : fDb(aDb), fTable(std::move(aTable)) {
  fDb.exec("RENAME TABLE " + fTable + " TO " + fTable + "_away");
}

// An exception leaving a destructor would end the test program, so a failed rename becomes a test
// failure instead.
TableAway::~TableAway() {
  try {
    fDb.exec("RENAME TABLE " + fTable + "_away TO " + fTable);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "could not restore table " << fTable << ": " << e.what();
  }
}

std::string TableAway::missingMessage() const {
  return "Table '" + fDb.name() + "." + fTable + "' doesn't exist";
}

}  // namespace readtest
