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

extern char** environ;

namespace {

// A child process with its standard output (and error) in a file.
class TProcess {
 public:
  TProcess(std::vector<std::string> aArgs, std::vector<std::string> aEnv, std::string aOutput)
      : fOutput(std::move(aOutput)) {
    std::vector<char*> argv;
    for (auto& a : aArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto& e : aEnv) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, fOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TProcess() {
    if (fPid > 0 && !fDone) {
      ::kill(fPid, SIGKILL);
      Wait();
    }
  }

  // The exit status, or -1 when it ended by a signal.
  int Wait() {
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int aSignal) { ::kill(fPid, aSignal); }

  std::string Output() const {
    std::string text;
    if (std::FILE* f = std::fopen(fOutput.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

  // Waits until the output holds the text; false after the timeout or when the process ended.
  bool WaitFor(const std::string& aText, std::chrono::seconds aTimeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(aText) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        fDone = true;
        return Output().find(aText) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool started() const { return fPid > 0; }

 private:
  pid_t fPid = -1;
  bool fDone = false;
  std::string fOutput;
};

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

  std::vector<std::string> Env(std::uint16_t aPort) const {
    return {"TRIVODESK_HTTP_PORT=" + std::to_string(aPort),
            "TRIVODESK_SOCKET_PORT=" + std::to_string(hosttest::freePort()),
            "QT_QPA_PLATFORM=offscreen"};
  }

  std::string fDir;
};

TEST_F(ProgramTest, SnapshotCarriesThePairingPayloadAndSigtermEndsCleanly) {
  const std::uint16_t port = hosttest::freePort();
  const std::string snapshot = fDir + "/window.png";
  TProcess host(
      {TRIVODESK_HOST_PROGRAM, "--wp-id", "3", "--emp-id", "17", "--window-snapshot", snapshot},
      Env(port), fDir + "/out.txt");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor("Serving")) << host.Output();

  const std::string payload = platform::firstLocalIPv4() + "WpId=3EmpId=17";
  EXPECT_NE(host.Output().find("Pairing payload: " + payload + "\n"), std::string::npos)
      << host.Output();
  EXPECT_EQ(RunAndRead("zbarimg --quiet --raw '" + snapshot + "' 2>/dev/null"), payload + "\n");
  EXPECT_EQ(
      hosttest::body(hosttest::httpGet(port, "/datasnap/rest/TServerWaiterClass/TestConnect")),
      R"({"result":[true]})");

  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
  EXPECT_NE(host.Output().find("trivodesk-host: stopped"), std::string::npos);
}

TEST_F(ProgramTest, SigintEndsAModalDisplay) {
  const std::uint16_t port = hosttest::freePort();
  TProcess host({TRIVODESK_HOST_PROGRAM, "--wp-id", "3", "--emp-id", "17", "--show"}, Env(port),
                fDir + "/out.txt");
  ASSERT_TRUE(host.started());
  // The modal window runs the entry's loop; the service answers meanwhile.
  std::string answer;
  for (int i = 0; i < 100 && answer.empty(); ++i) {
    answer = hosttest::httpGet(port, "/datasnap/rest/TServerWaiterClass/TestConnect");
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(hosttest::body(answer), R"({"result":[true]})");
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
  TProcess wrong({TRIVODESK_HOST_PROGRAM, "--no-such-option"}, {}, fDir + "/wrong.txt");
  EXPECT_EQ(wrong.Wait(), 2);
  TProcess missing({TRIVODESK_HOST_PROGRAM, "--library", fDir + "/none.so"}, {},
                   fDir + "/missing.txt");
  EXPECT_EQ(missing.Wait(), 1);
  EXPECT_NE(missing.Output().find("cannot load the plug-in"), std::string::npos);
}

}  // namespace
