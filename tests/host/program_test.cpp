// The host program as a process: it loads the plug-in, serves until SIGTERM or SIGINT and exits
// with 0; its window snapshot carries the pairing code that zbarimg reads back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "platform/Network.h"

namespace {

std::string RunAndRead(const std::string& aCommand) {
  std::string text;
  if (std::FILE* p = ::popen(aCommand.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = ::testing::TempDir() + "trivo-host-program-" + std::to_string(::getpid());
    std::filesystem::create_directories(fDir);
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  // The host's ports stay reserved while the test runs.
  std::vector<std::string> Env() const {
    return {"TRIVODESK_HTTP_PORT=" + std::to_string(fHttpPort.port()),
            "TRIVODESK_SOCKET_PORT=" + std::to_string(fSocketPort.port()),
            "QT_QPA_PLATFORM=offscreen"};
  }

  std::string fDir;
  hosttest::TReservedPort fHttpPort, fSocketPort;
};

TEST_F(ProgramTest, SnapshotCarriesThePairingPayloadAndSigtermEndsCleanly) {
  const std::uint16_t port = fHttpPort.port();
  const std::string snapshot = fDir + "/window.png";
  hosttest::TProcess host(
      {TRIVODESK_HOST_PROGRAM, "--wp-id", "3", "--emp-id", "17", "--window-snapshot", snapshot},
      Env(), fDir + "/out.txt");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor("Serving")) << host.Output();

  const std::string payload = platform::firstLocalIPv4() + "WpId=3EmpId=17";
  EXPECT_NE(host.Output().find("Pairing payload: " + payload + "\n"), std::string::npos)
      << host.Output();
  // The window's log is copied to standard output.
  EXPECT_NE(host.Output().find("[log] IdEmp: 17\n"), std::string::npos) << host.Output();
  EXPECT_EQ(RunAndRead("zbarimg --quiet --raw '" + snapshot + "' 2>/dev/null"), payload + "\n");
  EXPECT_EQ(
      hosttest::body(hosttest::httpGet(port, "/datasnap/rest/TServerWaiterClass/TestConnect")),
      R"({"result":[true]})")
      << host.Output();

  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
  EXPECT_NE(host.Output().find("trivodesk-host: stopped"), std::string::npos);
}

TEST_F(ProgramTest, SigintEndsAModalDisplay) {
  hosttest::TProcess host({TRIVODESK_HOST_PROGRAM, "--wp-id", "3", "--emp-id", "17", "--show"},
                          Env(), fDir + "/out.txt");
  ASSERT_TRUE(host.started());
  // The modal window runs the entry's loop; the service answers meanwhile. It prints nothing
  // until the window closes, so the port is asked until it answers (a start on a busy machine
  // may take long).
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
    answer = hosttest::httpGet(fHttpPort.port(), "/datasnap/rest/TServerWaiterClass/TestConnect");
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Without an answer the host may not be up: no signal then, the process is killed at the end.
  ASSERT_EQ(hosttest::body(answer), R"({"result":[true]})") << host.Output();
  host.Signal(SIGINT);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST_F(ProgramTest, HelpAndFailures) {
  const std::string help = RunAndRead(std::string(TRIVODESK_HOST_PROGRAM) + " --help");
  for (const char* option : {"--db-host", "--db-name", "--db-port", "--db-user", "--db-password",
                             "--temp-path", "--wp-id", "--emp-id", "--show", "--library",
                             "--window-snapshot", "TRIVODESK_DB_PASSWORD", "SIGTERM"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  hosttest::TProcess wrong({TRIVODESK_HOST_PROGRAM, "--no-such-option"}, {}, fDir + "/wrong.txt");
  EXPECT_EQ(wrong.Wait(), 2);
  hosttest::TProcess missing({TRIVODESK_HOST_PROGRAM, "--library", fDir + "/none.so"}, {},
                             fDir + "/missing.txt");
  EXPECT_EQ(missing.Wait(), 1);
  EXPECT_NE(missing.Output().find("cannot load the plug-in"), std::string::npos);
}

}  // namespace
