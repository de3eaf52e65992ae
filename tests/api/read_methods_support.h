#pragma once
// The read methods' test fixture: a fresh POS database (PosDbTest), the REST frame over the api/
// catalogue, and the phone's view of an answer.
//
//   EXPECT_EQ(get("GetObject/1"), result(R"({"ObjectList":[]})"));
//
// get() sends GET /datasnap/rest/TServerWaiterClass/<path> through the socket-free frame and
// returns the body the phone receives; result() turns the expected method result (JSON text,
// keys in the order the phone relies on) into that body, {"result":[...]} in the frame's ASCII
// form. The log file goes to a folder of the test's own, read back with logLines().

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/MethodCatalogue.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "platform/HttpMessage.h"
#include "support/DbTestEnv.h"

namespace readtest {

class ReadMethodsTest : public testsupport::PosDbTest {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;

  static TDMWeb& web();
  // The whole response to GET /datasnap/rest/TServerWaiterClass/<aPath>.
  static platform::http::Response request(const std::string& aPath,
                                          const std::string& aSession = {});
  // The body of a 200 response (a failed expectation otherwise).
  static std::string get(const std::string& aPath);
  // {"result":[<aValueJson>]} as the frame writes it.
  static std::string result(const std::string& aValueJson);
  // The frame's error reply body for aMessage.
  static std::string errorReply(const std::string& aMessage);

  // The messages of the log lines written since the test started (time stamps cut off).
  static std::vector<std::string> logLines();

  // The point of sale (c_base idap) with one s_automated_point row.
  static void seedPoint(int aPointId, const std::string& aPointColumns = "",
                        const std::string& aPointValues = "");
};

// Renames a table away for the life of the object, so that statements on it fail.
class TableAway {
 public:
  TableAway(testsupport::PosDatabase& aDb, std::string aTable);
  ~TableAway();
  TableAway(const TableAway&) = delete;
  TableAway& operator=(const TableAway&) = delete;
  // The server's message for a statement that reads the missing table.
  std::string missingMessage() const;

 private:
  testsupport::PosDatabase& fDb;
  std::string fTable;
};

}  // namespace readtest
