#pragma once
// A MariaDB server of a test's own (tests/support/restartable_db.sh), which the test may stop and
// start again on the same port and data, or stall and let go on, and a way to create PosDatabase
// objects on it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/DbTestEnv.h"

namespace testsupport {

class RestartableServer {
 public:
  RestartableServer() {
    // The harness's coordinates first: a run without them must fail before a server is started
    // that nothing would stop.
    params_ = serverParams();
    dir_ = (std::filesystem::path(::testing::TempDir()) /
            ("restartable-db-" + std::to_string(::getpid())))
               .string();
    std::filesystem::remove_all(dir_);
    FILE* out = ::popen((Script() + " start '" + dir_ + "'").c_str(), "r");
    if (!out) throw std::runtime_error("cannot run " + Script());
    char buf[256];
    std::string port, password;
    if (std::fgets(buf, sizeof buf, out)) port = Trim(buf);
    if (std::fgets(buf, sizeof buf, out)) password = Trim(buf);
    if (::pclose(out) != 0 || port.empty()) {
      Run("remove");  // whatever the script got as far as starting
      throw std::runtime_error("the second server failed");
    }
    params_.port = static_cast<unsigned>(std::stoul(port));
    params_.password = password;
  }
  ~RestartableServer() { Run("remove"); }
  RestartableServer(const RestartableServer&) = delete;
  RestartableServer& operator=(const RestartableServer&) = delete;

  const platform::db::ConnectionParams& params() const { return params_; }
  void stop() { ASSERT_EQ(Run("stop"), 0); }
  void resume() { ASSERT_EQ(Run("resume", std::to_string(params_.port)), 0); }
  // Stalls the server (SIGSTOP): it keeps its sessions and accepts connections, and answers
  // nothing until thaw().
  void freeze() { ASSERT_EQ(Run("freeze"), 0); }
  void thaw() { ASSERT_EQ(Run("thaw"), 0); }

 private:
  static std::string Script() { return TRIVODESK_TESTS_SUPPORT_DIR "/restartable_db.sh"; }
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  int Run(const std::string& cmd, const std::string& arg = "") {
    return std::system((Script() + " " + cmd + " '" + dir_ + "' " + arg).c_str());
  }
  std::string dir_;
  platform::db::ConnectionParams params_;
};

// Runs `f` with the test harness's coordinates pointing at `params` (PosDatabase reads them).
template <class F>
void WithServer(const platform::db::ConnectionParams& params, F&& f) {
  // Both variables must be set, and they are copied before setenv replaces them.
  const std::string port = std::getenv("TRIVODESK_TEST_DB_PORT");
  const std::string password = std::getenv("TRIVODESK_TEST_DB_PASSWORD");
  ::setenv("TRIVODESK_TEST_DB_PORT", std::to_string(params.port).c_str(), 1);
  ::setenv("TRIVODESK_TEST_DB_PASSWORD", params.password.c_str(), 1);
  f();
  ::setenv("TRIVODESK_TEST_DB_PORT", port.c_str(), 1);
  ::setenv("TRIVODESK_TEST_DB_PASSWORD", password.c_str(), 1);
}

}  // namespace testsupport
