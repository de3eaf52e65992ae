#pragma once
// The fixture of the notification tests that need the POS database: the suite's database (the
// ring points at it), a log file of the test's own, a fake push service that the deployment
// settings point at, and seed helpers for a point of sale with ready order lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NotifyTestSupport.h"
#include "notify/Classes.Notification.h"
#include "notify/ShowOrderTable.h"
#include "platform/DeploymentSettings.h"
#include "support/DbTestEnv.h"

namespace notifytest {

// 152 characters: an identifier of 11, a colon, a key of 140.
inline std::string TestServerKey() {
  std::string key = "AAAAx1y2z3w:APA91b";
  while (key.size() < 152) key += "Qk7Zp";
  return key.substr(0, 152);
}

class NotifyDbTest : public testsupport::PosDbTest {
 public:
  static void SetUpTestSuite() {
    PosDbTest::SetUpTestSuite();
    push = new FakePushService();
    UsePushService(*push);
  }
  static void TearDownTestSuite() {
    delete push;
    push = nullptr;
    PosDbTest::TearDownTestSuite();
  }

  static void UsePushService(const FakePushService& service) {
    platform::DeploymentSettings settings;
    settings.httpPort = 0;  // any free port, for the tests that start the servers
    settings.socketPort = 0;
    settings.pushServerKey = TestServerKey();
    settings.pushSendEndpoint = service.url("/fcm/send");
    settings.pushImportEndpoint = service.url("/iid/v1:batchImport");
    platform::DeploymentSettings::setCurrent(settings);
  }

 protected:
  void SetUp() override {
    PosDbTest::SetUp();
    log = std::make_unique<LogCapture>();
    push->clear();
    push->hang(false);
    push->answer("/iid/v1:batchImport", {});
    push->answer("/fcm/send", {});
    FirstPollDone.store(true);
    mtShowOrder().Close();
    mtShowOrder().Open();
  }
  void TearDown() override {
    FirstPollDone.store(false);
    mtShowOrder().Close();
    log.reset();
  }

  void SetFlag(const std::string& value) {
    db().exec("DELETE FROM c_base WHERE key_name = 'waiter_local_notification'");
    if (!value.empty()) {
      db().exec("INSERT INTO c_base (key_name, key_value) VALUES ('waiter_local_notification', '" +
                value + "')");
    }
  }
  void AddDevice(const std::string& deviceId, const std::string& token, const std::string& platform,
                 int empId) {
    db().exec("INSERT INTO t_waiter_devices (deviceId, devicetoken, platform, empid) VALUES ('" +
              deviceId + "', '" + token + "', '" + platform + "', " + std::to_string(empId) + ")");
  }

  // Point 1 with its shifts 9 (earlier) and 10 (latest); point 2 with shift 11 (later than both).
  // Table 1 "Стол 1"; items 1 "Суп" and 2 "Чай".
  void SeedPoint() {
    db().exec(
        "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
        "INSERT INTO s_automated_point (id, name) VALUES (1, 'Зал'), (2, 'Бар');"
        "INSERT INTO d_changes (id, idautomated_point, closed) VALUES (9, 1, 1), (10, 1, 0),"
        " (11, 2, 0);"
        "INSERT INTO s_objects (id, name) VALUES (1, 'Стол 1');"
        "INSERT INTO s_items (id, name) VALUES (1, 'Суп'), (2, 'Чай')");
  }
  // An order of point 1 in shift 10: number 12, waiter 5, table 1, total 1234.5, open,
  // unprinted, created now; `changes` ("closed = 1") then alters it.
  void AddOrder(int id, const std::string& changes = "") {
    db().exec(
        "INSERT INTO d_order (id, idout, creationdt, changeid, employeeid, objectid, totalsum,"
        " idautomated_point, closed, printed) VALUES (" +
        std::to_string(id) + ", '12', NOW(), 10, 5, 1, 1234.5, 1, 0, 0)");
    if (!changes.empty()) {
      db().exec("UPDATE d_order SET " + changes + " WHERE id = " + std::to_string(id));
    }
  }
  void AddLine(int id, int orderId, int itemId, int coocked) {
    db().exec("INSERT INTO t_order (id, orderid, itemid, coocked) VALUES (" + std::to_string(id) +
              ", " + std::to_string(orderId) + ", " + std::to_string(itemId) + ", " +
              std::to_string(coocked) + ")");
  }

  static inline FakePushService* push = nullptr;
  std::unique_ptr<LogCapture> log;
};

}  // namespace notifytest
