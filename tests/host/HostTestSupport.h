#pragma once
// Helpers of the host tests: a reserved TCP port, a child process (the HTTP client and the free
// port are in tests/support).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hosttest {

// A child process with its standard output in a file, and its standard error in the same file or
// (aErrors not empty) in a file of its own. With aNewGroup the child leads a process group of its
// own, which SignalGroup() reaches as a terminal's Ctrl-C reaches a pipeline.
class TProcess {
 public:
  TProcess(std::vector<std::string> aArgs, std::vector<std::string> aEnv, std::string aOutput,
           std::string aErrors = {}, bool aNewGroup = false)
      : fOutput(std::move(aOutput)), fErrors(std::move(aErrors)) {
    std::vector<char*> argv;
    for (auto& a : aArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The given variables replace the inherited ones of the same name.
    std::vector<std::string> env;
    auto name = [](const std::string& aEntry) { return aEntry.substr(0, aEntry.find('=')); };
    for (char** e = environ; *e; ++e) {
      bool replaced = false;
      for (const auto& given : aEnv) replaced = replaced || name(given) == name(*e);
      if (!replaced) env.emplace_back(*e);
    }
    for (auto& e : aEnv) {
      std::erase_if(env, [&](const std::string& aKept) { return name(aKept) == name(e); });
      env.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, fOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (fErrors.empty()) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, fErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (aNewGroup) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (posix_spawn(&fPid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
      fPid = -1;
    }
    posix_spawnattr_destroy(&attributes);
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
    if (fPid <= 0) return -1;
    if (!fDone && ::waitpid(fPid, &fStatus, 0) == fPid) fDone = true;
    return fDone && WIFEXITED(fStatus) ? WEXITSTATUS(fStatus) : -1;
  }
  void Signal(int aSignal) {
    if (fPid > 0 && !fDone) ::kill(fPid, aSignal);
  }
  // The signal to every process of the child's group (aNewGroup).
  void SignalGroup(int aSignal) {
    if (fPid > 0) ::kill(-fPid, aSignal);
  }
  pid_t pid() const { return fPid; }

  std::string Output() const { return ReadFile(fOutput); }
  // Standard error when it has a file of its own.
  std::string Errors() const { return ReadFile(fErrors); }

  static std::string ReadFile(const std::string& aPath) {
    std::string text;
    if (std::FILE* f = std::fopen(aPath.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

  // Waits until the output (or the separate standard error) holds the text; false after the
  // timeout or when the process ended.
  bool WaitFor(const std::string& aText, std::chrono::seconds aTimeout = std::chrono::seconds(60)) {
    auto seen = [&] {
      return Output().find(aText) != std::string::npos ||
             (!fErrors.empty() && Errors().find(aText) != std::string::npos);
    };
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < end) {
      if (seen()) return true;
      if (!fDone && ::waitpid(fPid, &fStatus, WNOHANG) == fPid) fDone = true;
      if (fDone) {
        return seen();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool started() const { return fPid > 0; }
  // False once the process has ended (it is then reaped; Wait() gives its status).
  bool Running() {
    if (fDone) return false;
    if (::waitpid(fPid, &fStatus, WNOHANG) == fPid) fDone = true;
    return !fDone;
  }

 private:
  pid_t fPid = -1;
  bool fDone = false;
  int fStatus = 0;  // valid once fDone
  std::string fOutput;
  std::string fErrors;
};

// A port held for the life of the object, for a server that another process opens on it (on all
// addresses, as the host's servers do). A port from testsupport::freePort() is free only a moment,
// and only on the loopback address: on a busy machine another program's bind or outgoing connection
// may hold or take it on some address before the server starts. This one stays bound on all
// addresses (with SO_REUSEADDR, never listening), so that no bind without SO_REUSEADDR and no
// outgoing connection gets it, while a server that sets SO_REUSEADDR itself (both of the host's do)
// still listens on it. A connection to it is refused until that server listens, and again after it
// stopped.
class TReservedPort {
 public:
  TReservedPort() : fFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      fPort = ntohs(address.sin_port);
    }
  }
  ~TReservedPort() { ::close(fFd); }
  TReservedPort(const TReservedPort&) = delete;
  TReservedPort& operator=(const TReservedPort&) = delete;

  std::uint16_t port() const { return fPort; }  // 0 when no port could be bound

 private:
  int fFd;
  std::uint16_t fPort = 0;
};

// A port held by a listening socket of the test on every address for as long as the object lives:
// a server of the host that is given it cannot open it.
class TListeningPort {
 public:
  TListeningPort() : fFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fFd, 1) == 0 &&
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      fPort = ntohs(address.sin_port);
    }
  }
  ~TListeningPort() { ::close(fFd); }
  TListeningPort(const TListeningPort&) = delete;
  TListeningPort& operator=(const TListeningPort&) = delete;

  std::uint16_t port() const { return fPort; }  // 0 when no port could be taken

 private:
  int fFd;
  std::uint16_t fPort = 0;
};

}  // namespace hosttest
