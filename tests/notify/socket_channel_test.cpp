// The device socket channel: connect and disconnect reports with the count, the reply to every
// line, the connection limit, the broadcast and the switch from ASCII to UTF-8.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NotifyTestSupport.h"
#include "notify/DeviceSocketServer.h"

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
    return "сокет сервер, Port=" + std::to_string(port) +
           " (PeerIP=127.0.0.1 - PeerPort=" + std::to_string(c.localPort()) + ")";
  }
  std::string disconnectLine(const LineClient& c) const {
    return "сокет сервер, Client Disconnected! Peer=127.0.0.1:" + std::to_string(c.localPort());
  }
  // Connects and waits until the server has reported the connection's count line.
  std::unique_ptr<LineClient> connect() {
    auto c = std::make_unique<LineClient>(port);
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
  std::vector<std::unique_ptr<LineClient>> phones;
  for (int i = 0; i < 20; ++i) phones.push_back(connect());
  ASSERT_TRUE(waitUntil([&] { return sink.has("20"); }));
  const std::size_t before = sink.lines().size();

  LineClient extra(port);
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
  ASSERT_TRUE(slow->readable());  // the broadcast has begun writing, to the slow phone alone

  auto quick = connect();  // accepted and reported: the list is not held by the broadcast
  quick->send("ping\n");
  EXPECT_EQ(quick->readLine(), kReply);
  EXPECT_FALSE(broadcastDone.load()) << "the broadcast did not wait for the slow phone";

  const std::string json = R"({"msgWaiter":")" + message + R"(","empId":"1"})";
  EXPECT_EQ(slow->readLine(), json);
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
