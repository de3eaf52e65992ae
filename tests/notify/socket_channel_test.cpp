// The device socket channel: connect and disconnect reports with the count, the reply to every
// line, the connection limits (in all and per address), the idle close, the budget of reported
// lines, the drop of a phone that does not read, the broadcast and the switch from ASCII to UTF-8.
// Clients bound to 127.0.0.2, 127.0.0.3, ... stand for other machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NotifyTestSupport.h"
#include "notify/DeviceSocketServer.h"

using namespace std::chrono_literals;
using notifytest::LineClient;
using notifytest::RecordingSink;
using notifytest::waitUntil;

namespace {

const std::string kReply = "... message sent from server :)";

class SocketChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetSendProc([this](const std::string& line) { sink(line); });
    server.Start(0);
    port = server.Port();
    ASSERT_NE(port, 0);
  }

  std::string portLine(const LineClient& c) const {
    return "сокет сервер, Port=" + std::to_string(port) + " (PeerIP=" + c.address() +
           " - PeerPort=" + std::to_string(c.localPort()) + ")";
  }
  std::string disconnectLine(const LineClient& c) const {
    return "сокет сервер, Client Disconnected! Peer=" + c.address() + ":" +
           std::to_string(c.localPort());
  }
  // Connects and waits until the server has reported the connection's port line.
  std::unique_ptr<LineClient> connect(const std::string& from = "127.0.0.1") {
    auto c = std::make_unique<LineClient>(port, from);
    const std::string line = portLine(*c);
    EXPECT_TRUE(waitUntil([&] { return sink.has(line); })) << line;
    return c;
  }
  // The lines reported after `first`, up to and including the next count line.
  std::vector<std::string> linesFrom(const std::string& first) const {
    auto all = sink.lines();
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : all) {
      if (l == first) in = true;
      if (!in) continue;
      out.push_back(l);
      if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos) break;
    }
    return out;
  }

  RecordingSink sink;
  TDeviceSocketServer server;
  std::uint16_t port = 0;
};

TEST_F(SocketChannelTest, ReportsConnectWithPortsAndCount) {
  auto phone = connect();
  ASSERT_TRUE(waitUntil([&] { return linesFrom("сокет сервер, Client Connected!").size() == 3; }));
  EXPECT_EQ(linesFrom("сокет сервер, Client Connected!"),
            (std::vector<std::string>{"сокет сервер, Client Connected!", portLine(*phone), "1"}));
}

TEST_F(SocketChannelTest, AnswersEveryLineAndReportsIt) {
  auto phone = connect();
  phone->send("hello\r\n");
  EXPECT_EQ(phone->readLine(), kReply);
  phone->send("second\n");  // LF alone ends a line too
  EXPECT_EQ(phone->readLine(), kReply);
  const std::string peer = "CLIENT, (Peer=127.0.0.1:" + std::to_string(phone->localPort()) + ") ";
  EXPECT_TRUE(waitUntil([&] { return sink.has(peer + "second"); }));
  EXPECT_TRUE(sink.has(peer + "hello"));
}

TEST_F(SocketChannelTest, DisconnectReportsTheRemainingCount) {
  auto a = connect();
  auto b = connect();
  auto c = connect();
  const std::string gone = disconnectLine(*b);
  b->close();
  ASSERT_TRUE(waitUntil([&] { return linesFrom(gone).size() == 2; }));
  EXPECT_EQ(linesFrom(gone), (std::vector<std::string>{gone, "2"}));
  // The others are still served.
  a->send("x\n");
  EXPECT_EQ(a->readLine(), kReply);
}

TEST_F(SocketChannelTest, TwentyFirstConnectionIsClosedAtOnceAndNotReported) {
  std::vector<std::unique_ptr<LineClient>> phones;  // five from each of four machines
  for (int i = 0; i < 20; ++i) phones.push_back(connect("127.0.0." + std::to_string(2 + i / 5)));
  ASSERT_TRUE(waitUntil([&] { return sink.has("20"); }));
  const std::size_t before = sink.lines().size();

  LineClient extra(port, "127.0.0.6");
  EXPECT_TRUE(extra.closedByServer());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink.lines().size(), before) << "the refused connection was reported";
  EXPECT_FALSE(sink.has("21"));

  // The twenty are unaffected; a place that frees up can be taken again.
  for (auto& p : phones) {
    p->send("ping\n");
    EXPECT_EQ(p->readLine(), kReply);
  }
  const std::string gone = disconnectLine(*phones[0]);
  phones[0]->close();
  ASSERT_TRUE(waitUntil([&] { return linesFrom(gone).size() == 2; }));
  EXPECT_EQ(linesFrom(gone).back(), "19");
  // The place is free once the closing connection has left the list (just after its report).
  EXPECT_TRUE(waitUntil([&] {
    LineClient late(port);
    late.send("ping\n");
    return late.readLine(std::chrono::milliseconds(500)) == kReply;
  }));
}

TEST_F(SocketChannelTest, OneAddressHoldsAtMostFivePlaces) {
  std::vector<std::unique_ptr<LineClient>> phones;
  for (int i = 0; i < 5; ++i) phones.push_back(connect("127.0.0.2"));
  ASSERT_TRUE(waitUntil([&] { return sink.has("5"); }));
  const std::size_t before = sink.lines().size();

  LineClient sixth(port, "127.0.0.2");
  EXPECT_TRUE(sixth.closedByServer());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink.lines().size(), before) << "the refused connection was reported";

  // Another machine still gets a place, and the first one gets back a place that frees up.
  auto other = connect("127.0.0.3");
  other->send("ping\n");
  EXPECT_EQ(other->readLine(), kReply);
  phones[0]->close();
  EXPECT_TRUE(waitUntil([&] {
    LineClient again(port, "127.0.0.2");
    again.send("ping\n");
    return again.readLine(std::chrono::milliseconds(500)) == kReply;
  }));
}

TEST_F(SocketChannelTest, SilentConnectionIsClosedAfterTheIdleTimeAndATalkingOneIsKept) {
  constexpr auto kIdle = 1500ms;
  server.Start(0, TSocketLimits{5, kIdle});
  port = server.Port();
  auto silent = connect();
  const auto connected = std::chrono::steady_clock::now();
  auto talking = connect();
  // Well inside the idle time between two lines, for more than twice that time.
  while (std::chrono::steady_clock::now() - connected < 2 * kIdle + 500ms) {
    std::this_thread::sleep_for(250ms);
    talking->send("ping\n");
    ASSERT_EQ(talking->readLine(), kReply);
  }
  EXPECT_TRUE(silent->closedByServer(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, kIdle);
  EXPECT_TRUE(waitUntil([&] { return sink.has(disconnectLine(*silent)); }));
  EXPECT_FALSE(sink.has(disconnectLine(*talking)));
}

// Every line is answered; twenty a second are reported, the rest counted in one line a second
// later (the connection's own tick) or before the disconnect line when the phone leaves first.
TEST_F(SocketChannelTest, ReportsTwentyLinesASecondAndCountsTheRest) {
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "the phone leaves after its burst" : "the phone stays");
    sink.clear();
    auto phone = connect(leave ? "127.0.0.3" : "127.0.0.2");
    const std::string peer = phone->address() + ":" + std::to_string(phone->localPort());
    const std::string reported = "CLIENT, (Peer=" + peer + ") ";
    const std::string summary = "сокет сервер, Peer=" + peer + ": не показано строк клиента: ";
    constexpr int kLines = 2000;
    std::string burst;
    for (int i = 0; i < kLines; ++i) burst += "line " + std::to_string(i) + "\n";
    const auto start = std::chrono::steady_clock::now();
    phone->send(burst);
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(phone->readLine(), kReply) << i;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (leave) phone->close();

    std::vector<std::string> shown;
    long held = 0;
    auto tally = [&] {
      shown.clear();
      held = 0;
      for (const std::string& line : sink.lines()) {
        if (line.starts_with(reported)) shown.push_back(line.substr(reported.size()));
        if (line.starts_with(summary)) held += std::stol(line.substr(summary.size()));
      }
      return static_cast<long>(shown.size()) + held == kLines;
    };
    ASSERT_TRUE(waitUntil(tally)) << shown.size() << " shown, " << held << " held back";
    EXPECT_LE(shown.size(), 20u * static_cast<std::size_t>(seconds + 2));
    ASSERT_GE(shown.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(shown[i], "line " + std::to_string(i));
    if (leave) {
      ASSERT_TRUE(waitUntil([&] { return sink.has(disconnectLine(*phone)); }));
      const auto lines = sink.lines();
      const auto gone = std::find(lines.begin(), lines.end(), disconnectLine(*phone));
      EXPECT_TRUE(gone != lines.begin() && std::prev(gone)->starts_with(summary))
          << "the held-back count comes right before the disconnect line";
    } else {
      // A new second reports again.
      phone->send("again\n");
      EXPECT_EQ(phone->readLine(), kReply);
      EXPECT_TRUE(waitUntil([&] { return sink.has(reported + "again"); }));
    }
  }
}

TEST_F(SocketChannelTest, PhoneThatDoesNotReadItsAnswersIsDropped) {
  auto quick = connect("127.0.0.3");
  const notifytest::FloodResult flood = notifytest::floodLines(port, "127.0.0.2", 60s, false);
  EXPECT_TRUE(flood.closedByServer)
      << flood.linesSent << " lines sent in " << flood.elapsed.count() << " ms";
  EXPECT_EQ(flood.bytesRead, 0u);
  EXPECT_TRUE(waitUntil([&] {
    return sink.has("сокет сервер, Client Disconnected! Peer=127.0.0.2:" +
                    std::to_string(flood.localPort));
  }));
  // The others are served as before.
  quick->send("ping\n");
  EXPECT_EQ(quick->readLine(), kReply);
}

TEST_F(SocketChannelTest, BroadcastWithNoPhoneOnlyReportsTheMessage) {
  sink.clear();
  server.sendMessageThread("Thread soket start!", -1);
  EXPECT_EQ(
      sink.lines(),
      (std::vector<std::string>{R"(Отправляю: {"msgWaiter":"Thread soket start!","empId":"-1"})"}));
}

TEST_F(SocketChannelTest, TextIsAsciiUntilTheFirstBroadcastThenUtf8) {
  auto phone = connect();
  auto other = connect();
  const std::string peer = "CLIENT, (Peer=127.0.0.1:" + std::to_string(phone->localPort()) + ") ";

  phone->send("привет ok\n");
  EXPECT_EQ(phone->readLine(), kReply);
  EXPECT_TRUE(waitUntil([&] { return sink.has(peer + "?????? ok"); }));  // one "?" a character

  server.sendMessageThread("Готово: стол 5", 7);
  const std::string json = R"({"msgWaiter":"Готово: стол 5","empId":"7"})";
  EXPECT_EQ(phone->readLine(), json);
  EXPECT_EQ(other->readLine(), json);
  EXPECT_TRUE(sink.has("Отправляю: " + json));

  phone->send("привет ok\n");
  EXPECT_EQ(phone->readLine(), kReply);
  EXPECT_TRUE(waitUntil([&] { return sink.has(peer + "привет ok"); }));

  server.sendMsg();  // the fixed test line, UTF-8, no report
  EXPECT_EQ(phone->readLine(), "тестовое сообщение с сервера");
  EXPECT_FALSE(sink.has("Отправляю: тестовое сообщение с сервера"));
}

TEST_F(SocketChannelTest, BroadcastAndRepliesNeverInterleaveWithinALine) {
  auto phone = connect();
  // Lines far longer than the socket buffers, read late: writes go out in pieces and wait.
  const std::string message(200000, 'm');
  const std::string json = R"({"msgWaiter":")" + message + R"(","empId":"1"})";
  constexpr int kLines = 300, kBroadcasts = 30;

  std::thread broadcaster([&] {
    for (int i = 0; i < kBroadcasts; ++i) server.sendMessageThread(message, 1);
  });
  // The broadcaster is now stuck in the middle of a line (nobody reads); the replies come then.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += "line " + std::to_string(i) + "\n";
  phone->send(burst);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int replies = 0, broadcasts = 0;
  while (replies < kLines || broadcasts < kBroadcasts) {
    auto line = phone->readLine();
    ASSERT_TRUE(line) << "after " << replies << " replies and " << broadcasts << " broadcasts";
    if (*line == kReply) {
      ++replies;
    } else {
      ASSERT_TRUE(*line == json) << "a mixed line of " << line->size() << " bytes";
      ++broadcasts;
    }
  }
  broadcaster.join();
}

TEST_F(SocketChannelTest, PhonesConnectAndAreAnsweredWhileABroadcastWaitsForASlowOne) {
  auto slow = connect();
  // A line far longer than the socket buffers to a phone that does not read: the write waits.
  const std::string message(24 << 20, 's');
  std::atomic<bool> broadcastDone{false};
  std::thread broadcaster([&] {
    try {
      server.sendMessageThread(message, 1);
    } catch (const std::exception&) {
      // The slow phone's write timed out; the test below has failed already then.
    }
    broadcastDone.store(true);
  });
  // The broadcast has begun writing, to the slow phone alone. Its 24 MB line is made first, which
  // under a sanitizer on a loaded machine can take several seconds.
  ASSERT_TRUE(slow->readable(std::chrono::seconds(60)));

  auto quick = connect();  // accepted and reported: the list is not held by the broadcast
  quick->send("ping\n");
  EXPECT_EQ(quick->readLine(), kReply);
  EXPECT_FALSE(broadcastDone.load()) << "the broadcast did not wait for the slow phone";

  const std::string json = R"({"msgWaiter":")" + message + R"(","empId":"1"})";
  EXPECT_EQ(slow->readLine(std::chrono::seconds(60)), json);
  broadcaster.join();
  EXPECT_TRUE(broadcastDone.load());
}

TEST_F(SocketChannelTest, StopClosesEveryConnectionWithItsReport) {
  auto a = connect();
  auto b = connect();
  server.Stop();
  EXPECT_TRUE(a->closedByServer());
  EXPECT_TRUE(b->closedByServer());
  EXPECT_TRUE(sink.has(disconnectLine(*a)));
  EXPECT_TRUE(sink.has(disconnectLine(*b)));
  EXPECT_TRUE(sink.has("сокет сервер остановлен"));
  EXPECT_EQ(server.Port(), 0);
}

TEST_F(SocketChannelTest, BusyPortIsAnErrorNotACrash) {
  TDeviceSocketServer second;
  EXPECT_THROW(second.Start(port), platform::net::NetError);
  EXPECT_FALSE(second.Active());
}

}  // namespace
