// The notification subsystem inside the host program: a ready line reaches the queue and the
// REST method GetMessage, the socket channel answers a phone, SIGTERM ends the process with 0
// while the poller runs, and a flood of the socket channel leaves the process's memory where it
// was (its window drawn offscreen, its log lines copied to standard error).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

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

  // The host program on reserved ports, its output in out.txt.
  std::unique_ptr<hosttest::TProcess> startHost(std::uint16_t httpPort, std::uint16_t socketPort,
                                                std::vector<std::string> env = {}) {
    const auto& p = db().params();
    env.insert(env.end(), {"TRIVODESK_DB_PASSWORD=" + p.password,
                           "TRIVODESK_HTTP_PORT=" + std::to_string(httpPort),
                           "TRIVODESK_SOCKET_PORT=" + std::to_string(socketPort),
                           "QT_QPA_PLATFORM=offscreen", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir});
    return std::make_unique<hosttest::TProcess>(
        std::vector<std::string>{TRIVODESK_HOST_PROGRAM, "--db-host", p.host, "--db-name",
                                 p.database, "--db-port", std::to_string(p.port), "--db-user",
                                 p.user, "--wp-id", "3", "--emp-id", "17"},
        env, dir + "/out.txt");
  }

  std::string dir;
};

// The resident set of a process in bytes (0 when it cannot be read).
std::size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;  // in kB
  }
  return 0;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIVODESK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRIVODESK_ASAN 1
#endif

TEST_F(NotifyHostProgramTest, ReadyLineReachesGetMessageSocketAnswersAndSigtermEndsCleanly) {
  db().exec(
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
      "INSERT INTO s_automated_point (id) VALUES (1);"
      "INSERT INTO d_changes (id, idautomated_point) VALUES (10, 1);"
      "INSERT INTO s_items (id, name) VALUES (1, 'Суп');"
      "INSERT INTO d_order (id, idout, creationdt, changeid, employeeid, objectid, totalsum,"
      " idautomated_point, closed, printed) VALUES (1, '12', NOW(), 10, 5, NULL, 7, 1, 0, 0);"
      "INSERT INTO t_order (id, orderid, itemid, coocked) VALUES (101, 1, 1, 2)");
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t httpPort = httpReserved.port();
  const std::uint16_t socketPort = socketReserved.port();
  auto started = startHost(httpPort, socketPort);
  hosttest::TProcess& host = *started;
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

// Two machines flood the socket channel with short lines and read the answers, a third floods
// and never reads. Memory stays within 100 MB of where it was while they flood and after (each
// line used to become a line of the window, of the queue to its thread and of standard error).
TEST_F(NotifyHostProgramTest, SocketFloodLeavesMemoryWhereItWas) {
  std::vector<std::string> env;
#ifdef TRIVODESK_ASAN
  // AddressSanitizer keeps freed memory aside, up to 256 MB: kept small, the resident set shows
  // what the program holds.
  const char* given = std::getenv("ASAN_OPTIONS");
  env.push_back("ASAN_OPTIONS=" + (given && *given ? std::string(given) + ":" : std::string()) +
                "quarantine_size_mb=16");
#endif
  constexpr std::size_t kBound = 100u << 20;
  constexpr auto kFlood = 4s;
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t socketPort = socketReserved.port();
  auto host = startHost(httpReserved.port(), socketPort, env);
  ASSERT_TRUE(host->started());
  ASSERT_TRUE(host->WaitFor("Serving")) << host->Output();
  ASSERT_TRUE(host->WaitFor("Thread soket start!")) << host->Output();  // the poller is up
  std::this_thread::sleep_for(500ms);
  const std::size_t before = residentBytes(host->pid());
  ASSERT_GT(before, 0u);

  std::vector<notifytest::FloodResult> floods(3);
  std::vector<std::thread> phones;
  for (int i = 0; i < 3; ++i) {
    phones.emplace_back([&, i] {
      // The one that does not read floods until it is dropped.
      const bool reads = i < 2;
      floods[i] = notifytest::floodLines(socketPort, "127.0.0." + std::to_string(2 + i),
                                         reads ? kFlood : 30s, reads);
    });
  }
  // Sampled while they flood and for as long again after, while anything left drains.
  std::size_t peak = before;
  const auto end = std::chrono::steady_clock::now() + 2 * kFlood;
  while (std::chrono::steady_clock::now() < end) {
    peak = std::max(peak, residentBytes(host->pid()));
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : phones) t.join();
  const std::size_t after = residentBytes(host->pid());
  std::size_t lines = 0;
  for (const auto& f : floods) lines += f.linesSent;
  std::cout << "resident set: " << (before >> 20) << " MB before, " << (peak >> 20)
            << " MB at most, " << (after >> 20) << " MB after " << lines << " lines\n";

  EXPECT_LT(peak - before, kBound) << (peak >> 20) << " MB at most, from " << (before >> 20);
  EXPECT_GT(floods[0].bytesRead, 0u);
  EXPECT_TRUE(floods[2].closedByServer) << "the phone that does not read was kept";
  // Held-back lines were counted, standard error got twenty of a phone's lines a second as the
  // window did, and the channel still answers.
  EXPECT_TRUE(host->WaitFor("не показано строк клиента: ", 10s));
  const std::string output = host->Output();
  const std::string reported = "CLIENT, (Peer=127.0.0.2:" + std::to_string(floods[0].localPort);
  std::size_t copies = 0;
  for (auto at = output.find(reported); at != std::string::npos;
       at = output.find(reported, at + 1)) {
    ++copies;
  }
  EXPECT_GE(copies, 20u);
  EXPECT_LE(copies, 20u * (std::chrono::duration_cast<std::chrono::seconds>(kFlood).count() + 2));
  notifytest::LineClient phone(socketPort, "127.0.0.5");
  phone.send("hello\n");
  EXPECT_EQ(phone.readLine(), "... message sent from server :)");
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0);
}

}  // namespace
