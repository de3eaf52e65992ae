/*
 * Gives the orders tests a log they can read back, the encoding of a save document, JSON documents
 * to save and a seeded point of sale. clearLog and logMessages both go through logFolder, whose
 * first call points the log at a temporary folder. A test builds a newOrder, appends insertLine
 * objects to its arrays and passes it through encode, which ends in base64. OrdersDbTest::SetUp
 * clears the log and seeds the rows whose ids those documents name.
 */
#include "OrderTestSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/LogFile.classes.h"
#include "support/LogReading.h"
#include "support/TempFolder.h"

namespace orderstest {

namespace {

// The log folder of the whole test program, removed at its exit.
const std::string& logFolder() {
  static const testsupport::TempFolder folder("orders-log");
  // Initialised after `folder`, so destroyed before it; the lambda runs once, on the first call.
  static const std::string path = [] {
    setenv("XDG_DOWNLOAD_DIR", folder.string().c_str(), 1);
    SetLogRootLookup({});  // the log looks its folder up once: it has moved
    return folder.string();
  }();
  return path;
}

}  // namespace

void clearLog() {
  logFolder();
  // Removing a missing file is no error, so this also works before anything was logged.
  std::filesystem::remove(testsupport::logFilePath());
}

std::vector<std::string> logMessages() {
  logFolder();
  std::vector<std::string> out;
  std::string all = testsupport::readLogText();
  std::size_t begin = 0;
  while (begin < all.size()) {
    // Lines end in CR LF. A last line without one runs to the end of the text, and `begin` then
    // lands past the size, which ends the loop.
    std::size_t end = all.find("\r\n", begin);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(begin, end - begin);
    // Only the first ": " is cut at, so a message such as "vClientId: 31" stays whole.
    const std::size_t mark = line.find(": ");
    out.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
    begin = end + 2;
  }
  return out;
}

::testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected) {
  // `at` never moves back and steps past each match, so a text expected twice needs two lines.
  std::size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at == lines.size()) {
      std::string dump;
      for (const auto& l : lines) dump += "\n  " + l;
      return ::testing::AssertionFailure()
             << "missing (in order): \"" << want << "\"; log:" << dump;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

std::string base64(std::string_view bytes) {
  static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes become four letters of 6 bits each: "Man" is 0x4D616E, which splits into 19, 22,
  // 5, 46 and gives "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts a signed char of 0x80 or more, such as a byte of Cyrillic UTF-8, would
    // sign-extend over the bits above it.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += letters[(v >> 18) & 63];
    out += letters[(v >> 12) & 63];
    out += letters[(v >> 6) & 63];
    out += letters[v & 63];
  }
  // One byte left over gives two letters and "==" ("M" is "TQ=="), two give three and "=" ("Ma" is
  // "TWE=").
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += letters[(v >> 18) & 63];
    out += letters[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += letters[(v >> 18) & 63];
    out += letters[(v >> 12) & 63];
    out += letters[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The sum is taken as given, not worked out from price and quantity.
Json insertLine(int itemId, const std::string& price, const std::string& quantity,
                const std::string& sum, const std::string& discountSum, const std::string& note) {
  Json line;
  line["DetailItemId"] = std::to_string(itemId);
  line["DetailPrice"] = price;
  line["DetailSum"] = sum;
  line["DetailCntItem"] = quantity;
  line["DetailDiscountSum"] = discountSum;
  line["DetailNote"] = note;
  line["DetailMeasureId"] = "1";
  return line;
}

Json newOrder(const std::string& guid, int objectId, int clientId) {
  Json doc;
  doc["isNewOrder"] = "true";
  doc["OrderGuid"] = guid;
  doc["OrderObjectId"] = std::to_string(objectId);
  doc["OrderSaleInfo"] = "0";
  doc["OrderIdAutomatedPoint"] = "1";
  doc["OrderClientId"] = std::to_string(clientId);
  doc["OrderChangeId"] = "7";
  doc["OrderEmployeeId"] = "12";
  doc["OrderWpId"] = "2";
  doc["DeviceInfo"] = Json{{"model", "Pixel"}, {"os", "Android 14"}};
  doc["discountid"] = "0";
  doc["OrderGuestCount"] = "2";
  doc["OrderNote"] = "у окна";
  doc["OrderTotalSum"] = "0";
  doc["OrderDetailInsert"] = Json::array();
  doc["OrderDetailUpdate"] = Json::array();
  doc["OrderClose"] = "false";
  return doc;
}

void OrdersDbTest::SetUp() {
  PosDbTest::SetUp();
  clearLog();
  SeedPointOfSale(db());
}

void SeedPointOfSale(testsupport::PosDatabase& aDb) {
  // No discount is seeded; a test that needs one inserts it.
  aDb.exec(
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1'), "
      "('lastLocUpdated', '2000-01-01 00:00:00');"
      "INSERT INTO s_automated_point (id, name, menuid, servicepercent, printsubord, printorder) "
      "VALUES (1, 'Зал', NULL, 10, 1, 0), (2, 'Бар', NULL, 20, 0, 0);"
      "INSERT INTO d_changes (id, idautomated_point, dtopen, closed) VALUES (7, 1, NOW(), 0);"
      "INSERT INTO s_items (id, name, parentid, isgroup, i_printer) VALUES "
      "(100, 'Горячее', 0, 1, NULL), (101, 'Борщ', 100, 0, 4), (102, 'Плов', 100, 0, 4), "
      "(103, 'Чай', 0, 0, 5);"
      "INSERT INTO s_objects (id, name, servicepercent) VALUES (3, 'Стол 3', 5), "
      "(4, 'Стол 4', -1);"
      "INSERT INTO t_workplace (id, workplaceid, name) VALUES (9, 2, 'Касса')");
}

}  // namespace orderstest
