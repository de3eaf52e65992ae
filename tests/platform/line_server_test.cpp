// The line server's listener when the process runs out of descriptors: the accept that takes the
// last one succeeds, the next connection's set-up fails, and once descriptors are free again the
// listener accepts as before (it must not end quietly, leaving the port open but never served).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/LineServer.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// A connection to 127.0.0.1:aPort (the socket is returned; -1 when it cannot be made).
int Connect(std::uint16_t aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

using testsupport::WaitUntil;

// The sanitizers' runtimes need descriptors of their own to check memory
// (UndefinedBehaviorSanitizer probes a vptr's memory through a pipe), so with none left they report
// faults that are not there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRIVODESK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRIVODESK_SANITIZED 1
#endif

TEST(LineServerTest, ListenerOutlivesRunningOutOfDescriptors) {
#ifdef TRIVODESK_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime cannot work without descriptors";
#endif
  std::atomic<int> connected{0};
  platform::net::LineServerHandlers handlers;
  handlers.onConnect = [&](platform::net::LineConnection&) { ++connected; };
  platform::net::LineServer server(handlers, 20);
  server.start(0);
  const std::uint16_t port = server.port();

  // Every descriptor taken but two: the client's socket and the one the server accepts.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
  ASSERT_GE(filler.size(), 2u);
  ::close(filler.back());
  filler.pop_back();
  ::close(filler.back());
  filler.pop_back();

  const int first = Connect(port);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(WaitUntil([&] { return connected.load() == 1; }));
  std::this_thread::sleep_for(300ms);  // the listener meets the shortage meanwhile

  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

  const int second = Connect(port);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(WaitUntil([&] { return connected.load() == 2; })) << "the listener no longer accepts";
  ::close(first);
  ::close(second);
  server.stop();
}

}  // namespace
