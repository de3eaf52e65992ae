#pragma once
// Helpers of the host tests: a child process with its output in a file.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hosttest {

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

}  // namespace hosttest
