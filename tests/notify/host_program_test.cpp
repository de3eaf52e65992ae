// The notification subsystem inside the host program: a ready line reaches the queue and the
// REST method GetMessage, the socket channel answers a phone, and SIGTERM ends the process with 0
// while the poller runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "HostTestSupport.h"
#include "NotifyTestSupport.h"
#include "support/DbTestEnv.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"

namespace {

using namespace std::chrono_literals;

class NotifyHostProgramTest : public testsupport::PosDbTest {
 protected:
  void SetUp() override {
    PosDbTest::SetUp();
    dir = ::testing::TempDir() + "notify-host-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir + "/Downloads");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(NotifyHostProgramTest, ReadyLineReachesGetMessageSocketAnswersAndSigtermEndsCleanly) {
  db().exec(
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
      "INSERT INTO s_automated_point (id) VALUES (1);"
      "INSERT INTO d_changes (id, idautomated_point) VALUES (10, 1);"
      "INSERT INTO s_items (id, name) VALUES (1, 'Суп');"
      "INSERT INTO d_order (id, idout, creationdt, changeid, employeeid, objectid, totalsum,"
      " idautomated_point, closed, printed) VALUES (1, '12', NOW(), 10, 5, NULL, 7, 1, 0, 0);"
      "INSERT INTO t_order (id, orderid, itemid, coocked) VALUES (101, 1, 1, 2)");
  const auto& p = db().params();
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t httpPort = httpReserved.port();
  const std::uint16_t socketPort = socketReserved.port();
  hosttest::TProcess host(
      {TRIVODESK_HOST_PROGRAM, "--db-host", p.host, "--db-name", p.database, "--db-port",
       std::to_string(p.port), "--db-user", p.user, "--wp-id", "3", "--emp-id", "17"},
      {"TRIVODESK_DB_PASSWORD=" + p.password, "TRIVODESK_HTTP_PORT=" + std::to_string(httpPort),
       "TRIVODESK_SOCKET_PORT=" + std::to_string(socketPort), "QT_QPA_PLATFORM=offscreen",
       "HOME=" + dir, "XDG_CONFIG_HOME=" + dir},
      dir + "/out.txt");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor("Serving")) << host.Output();

  // The poller waits for its connection; its first cycle queues the ready line.
  const std::string method = "/datasnap/rest/TServerWaiterClass/GetMessage/5/0";
  std::string answer;
  EXPECT_TRUE(notifytest::waitUntil(
      [&] {
        answer = httptest::get(httpPort, method).body;
        return answer.find(R"("idOrder":"101")") != std::string::npos;
      },
      30s))
      << answer;
  // The frame writes letters outside ASCII as escapes; the keys keep their order.
  EXPECT_EQ(nlohmann::ordered_json::parse(answer).dump(),
            R"j({"result":[{"Message":[{"id":"1","LocalNotification":true,"idOrder":"101",)j"
            R"j("EmpId":"5","msgTable":"Стол не указан (счет 12)","msgItems":"готово блюдо: )j"
            R"j(Суп","totalsum":"7"}]}]})j");

  notifytest::LineClient phone(socketPort);
  phone.send("hello\n");
  EXPECT_EQ(phone.readLine(), "... message sent from server :)");
  EXPECT_TRUE(
      host.WaitFor("CLIENT, (Peer=127.0.0.1:" + std::to_string(phone.localPort()) + ") hello", 10s))
      << host.Output();

  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
