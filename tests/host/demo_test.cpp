// scripts/demo brought up as a user runs it: its own database, the demo restaurant, the host
// program; the REST service answers TestConnect and GetUser, and SIGTERM stops it all, with
// nothing written to the user's own home. A port that is taken, by a listener or as the own end
// of a connection, stops the demo before anything starts; Ctrl-C with the output in a pipe
// leaves no process behind.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "support/HttpClient.h"
#include "support/WaitUntil.h"

namespace {

// The processes of a group, with what each waits in, for a failure's message.
std::string GroupListing(pid_t aGroup) {
  std::string listing = "left running:\n";
  const std::string command = "ps -o pid,stat,wchan:24,args -g " + std::to_string(aGroup);
  if (std::FILE* ps = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, ps)) > 0;) listing.append(buffer, n);
    ::pclose(ps);
  }
  return listing;
}

TEST(DemoTest, AnswersTestConnectAndGetUserThenStops) {
  const std::string dir = ::testing::TempDir() + "trivo-host-demo-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // The ports stay reserved until the end: the last check finds nobody listening.
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t port = httpReserved.port();
  // The user's own home, data and settings folders (these two not there yet), which the demo
  // must leave alone.
  const std::string userHome = dir + "/user";
  std::filesystem::create_directories(userHome);
  hosttest::TProcess demo(
      {TRIVODESK_DEMO_SCRIPT},
      {"TRIVODESK_DEMO_DIR=" + dir + "/demo", "TRIVODESK_DEMO_BUILD_DIR=" TRIVODESK_BUILD_DIR,
       "TRIVODESK_HTTP_PORT=" + std::to_string(port),
       "TRIVODESK_SOCKET_PORT=" + std::to_string(socketReserved.port()),
       "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen", "HOME=" + userHome,
       "XDG_DATA_HOME=" + userHome + "/data", "XDG_CONFIG_HOME=" + userHome + "/config"},
      dir + "/out.txt");
  ASSERT_TRUE(demo.started());
  ASSERT_TRUE(demo.WaitFor("Serving", std::chrono::seconds(300))) << demo.Output();

  const std::string base = "/datasnap/rest/TServerWaiterClass/";
  EXPECT_EQ(httptest::get(port, base + "TestConnect").body, R"({"result":[true]})");
  // Анна Смирнова, employee 1 with the password 1111.
  const std::string user = httptest::get(port, base + "GetUser/1111/1").body;
  EXPECT_EQ(user.rfind(R"({"result":[{"id":"1","name":")", 0), 0u) << user;
  EXPECT_EQ(user.find("Error"), std::string::npos) << user;
  // The start-up sequence logged no error: the phones' account exists.
  EXPECT_EQ(demo.Output().find("во время операции"), std::string::npos) << demo.Output();

  demo.Signal(SIGTERM);
  EXPECT_EQ(demo.Wait(), 0) << demo.Output();
  EXPECT_NE(demo.Output().find("Stopping the demo database"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/demo/mariadb"));
  EXPECT_EQ(httptest::get(port, base + "TestConnect").status, 0);
  // The pairing picture (and a log file, had there been an error) are the demo's own.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(userHome)) {
    ADD_FAILURE() << "written into the user's home: " << entry.path();
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/demo/home/.local/share/trivoDesk-pairing.png"));
  std::filesystem::remove_all(dir);
}

std::vector<std::string> DemoEnv(const std::string& aDir, std::uint16_t aHttpPort,
                                 std::uint16_t aSocketPort) {
  return {"TRIVODESK_DEMO_DIR=" + aDir + "/demo",
          "TRIVODESK_DEMO_BUILD_DIR=" TRIVODESK_BUILD_DIR,
          "TRIVODESK_HTTP_PORT=" + std::to_string(aHttpPort),
          "TRIVODESK_SOCKET_PORT=" + std::to_string(aSocketPort),
          "DISPLAY=",
          "WAYLAND_DISPLAY=",
          "QT_QPA_PLATFORM=offscreen"};
}

// A listening socket on the HTTP port, or the port as the own end of a connection to a listener
// (nobody listens on it, but the service could not bind it). Returns the port and keeps the
// sockets open in aHeld.
std::uint16_t HoldPort(bool aAsOutgoingEnd, std::vector<int>& aHeld) {
  const auto localPort = [](int aFd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(aFd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
  };
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    return 0;
  }
  aHeld.push_back(listener);
  if (!aAsOutgoingEnd) return ntohs(localPort(listener).sin_port);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  aHeld.push_back(client);
  sockaddr_in target = localPort(listener);
  if (::connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return 0;
  aHeld.push_back(::accept(listener, nullptr, nullptr));
  return ntohs(localPort(client).sin_port);
}

TEST(DemoTest, APortTakenStopsItBeforeAnythingStartsAndNamesTheSetting) {
  for (const bool outgoing : {false, true}) {
    SCOPED_TRACE(outgoing ? "the own end of a connection" : "a listener");
    const std::string dir = ::testing::TempDir() + "trivo-host-demo-port-" +
                            std::to_string(::getpid()) + (outgoing ? "-out" : "-listen");
    std::filesystem::create_directories(dir);
    std::vector<int> held;
    const std::uint16_t port = HoldPort(outgoing, held);
    ASSERT_NE(port, 0) << std::strerror(errno);
    const hosttest::TReservedPort socketReserved;

    hosttest::TProcess demo({TRIVODESK_DEMO_SCRIPT}, DemoEnv(dir, port, socketReserved.port()),
                            dir + "/out.txt");
    ASSERT_TRUE(demo.started());
    EXPECT_EQ(demo.Wait(), 1) << demo.Output();
    EXPECT_NE(demo.Output().find("Port " + std::to_string(port)), std::string::npos)
        << demo.Output();
    // The demo's settings are its variables; it reads no settings file.
    EXPECT_NE(demo.Output().find("TRIVODESK_HTTP_PORT="), std::string::npos) << demo.Output();
    EXPECT_EQ(demo.Output().find("trivodesk.conf"), std::string::npos) << demo.Output();
    EXPECT_EQ(demo.Output().find("Try it"), std::string::npos) << demo.Output();
    EXPECT_FALSE(std::filesystem::exists(dir + "/demo/mariadb"));
    for (const int fd : held) ::close(fd);
    std::filesystem::remove_all(dir);
  }
}

// As "scripts/demo | tee demo.log" and Ctrl-C in a terminal: the signal reaches every process of
// the pipeline, the reader of the pipe included, and the demo still stops its database.
TEST(DemoTest, CtrlCWithItsOutputInAPipeLeavesNothingRunning) {
  const std::string dir =
      ::testing::TempDir() + "trivo-host-demo-pipe-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t port = httpReserved.port();
  const std::string piped = dir + "/piped.txt";
  hosttest::TProcess pipeline(
      {"/bin/bash", "-c", "\"$0\" 2>&1 | cat >\"$1\"", TRIVODESK_DEMO_SCRIPT, piped},
      DemoEnv(dir, port, socketReserved.port()), dir + "/out.txt", {}, /*aNewGroup=*/true);
  ASSERT_TRUE(pipeline.started());
  bool serving = false;
  for (int i = 0; i < 3000 && !serving && pipeline.Running(); ++i) {
    serving = hosttest::TProcess::ReadFile(piped).find("Try it") != std::string::npos;
    if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(serving) << hosttest::TProcess::ReadFile(piped);
  ASSERT_NE(httptest::get(port, "/datasnap/rest/TServerWaiterClass/TestConnect").status, 0);

  pipeline.SignalGroup(SIGINT);
  // A generous bound: a demo that hangs fails here with what is left of it and what it said.
  const bool ended = testsupport::WaitUntil([&] { return !pipeline.Running(); },
                                            std::chrono::seconds(120));
  EXPECT_TRUE(ended) << GroupListing(pipeline.pid()) << hosttest::TProcess::ReadFile(piped);
  // Every process of the group has ended: the host program, the database, the pipe's reader.
  bool empty = false;
  for (int i = 0; i < 100 && !empty; ++i) {
    empty = ::kill(-pipeline.pid(), 0) != 0 && errno == ESRCH;
    if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(empty) << "processes of the demo are left";
  if (!empty) pipeline.SignalGroup(SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(dir + "/demo/mariadb"));
  EXPECT_EQ(httptest::get(port, "/datasnap/rest/TServerWaiterClass/TestConnect").status, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
