// scripts/demo brought up as a user runs it: its own database, the demo restaurant, the host
// program; the REST service answers TestConnect and GetUser, and SIGTERM stops it all.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HostTestSupport.h"

namespace {

TEST(DemoTest, AnswersTestConnectAndGetUserThenStops) {
  const std::string dir = ::testing::TempDir() + "trivo-host-demo-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // The ports stay reserved until the end: the last check finds nobody listening.
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t port = httpReserved.port();
  hosttest::TProcess demo(
      {TRIVODESK_DEMO_SCRIPT},
      {"TRIVODESK_DEMO_DIR=" + dir + "/demo", "TRIVODESK_DEMO_BUILD_DIR=" TRIVODESK_BUILD_DIR,
       "TRIVODESK_HTTP_PORT=" + std::to_string(port),
       "TRIVODESK_SOCKET_PORT=" + std::to_string(socketReserved.port()),
       "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen"},
      dir + "/out.txt");
  ASSERT_TRUE(demo.started());
  ASSERT_TRUE(demo.WaitFor("Serving", std::chrono::seconds(300))) << demo.Output();

  const std::string base = "/datasnap/rest/TServerWaiterClass/";
  EXPECT_EQ(hosttest::body(hosttest::httpGet(port, base + "TestConnect")), R"({"result":[true]})");
  // Анна Смирнова, employee 1 with the password 1111.
  const std::string user = hosttest::body(hosttest::httpGet(port, base + "GetUser/1111/1"));
  EXPECT_EQ(user.rfind(R"({"result":[{"id":"1","name":")", 0), 0u) << user;
  EXPECT_EQ(user.find("Error"), std::string::npos) << user;
  // The start-up sequence logged no error: the phones' account exists.
  EXPECT_EQ(demo.Output().find("во время операции"), std::string::npos) << demo.Output();

  demo.Signal(SIGTERM);
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();
  EXPECT_NE(demo.Output().find("Stopping the demo database"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/demo/mariadb"));
  EXPECT_TRUE(hosttest::httpGet(port, base + "TestConnect").empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
