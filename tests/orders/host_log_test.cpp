// The log file as the host program meets it on a fresh account: the data home is created when
// none of the three log folders exists, and a log that cannot be written changes no answer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "OrderTestSupport.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"

namespace {

namespace fs = std::filesystem;
using namespace orderstest;
using namespace std::chrono_literals;

class HostLogTest : public OrdersDbTest {
 protected:
  void SetUp() override {
    OrdersDbTest::SetUp();
    fDir = fs::path(::testing::TempDir()) / ("orders-host-log-" + std::to_string(::getpid()));
    fs::remove_all(fDir);
    fs::create_directories(fHome = fDir / "home");
    // The program inherits these; nothing names a download, documents or data folder.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOWNLOAD_DIR", "XDG_DOCUMENTS_DIR"}) {
      const char* value = std::getenv(name);
      fSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", fHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (fHome / ".config").c_str(), 1);
  }
  void TearDown() override {
    fHost.reset();
    for (const auto& [name, value] : fSaved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(fDir);
  }

  void StartHost(const std::vector<std::string>& aMoreEnv = {}) {
    const auto& p = db().params();
    fPort = fHttpPort.port();
    fHost = std::make_unique<hosttest::TProcess>(
        std::vector<std::string>{TRIVODESK_HOST_PROGRAM, "--db-host", p.host, "--db-name",
                                 p.database, "--db-port", std::to_string(p.port), "--db-user",
                                 p.user, "--wp-id", "2", "--emp-id", "12"},
        Env(std::vector<std::string>{"TRIVODESK_DB_PASSWORD=" + p.password,
                                     "TRIVODESK_HTTP_PORT=" + std::to_string(fPort),
                                     "TRIVODESK_SOCKET_PORT=" + std::to_string(fSocketPort.port()),
                                     "QT_QPA_PLATFORM=offscreen"},
            aMoreEnv),
        (fDir / "out.txt").string());
    ASSERT_TRUE(fHost->started());
    ASSERT_TRUE(fHost->WaitFor("Serving")) << fHost->Output();
  }

  static std::vector<std::string> Env(std::vector<std::string> aEnv,
                                      const std::vector<std::string>& aMore) {
    aEnv.insert(aEnv.end(), aMore.begin(), aMore.end());
    return aEnv;
  }

  std::string Call(const std::string& aMethodAndArgs) {
    return httptest::get(fPort, "/datasnap/rest/TServerWaiterClass/" + aMethodAndArgs).body;
  }

  std::string Save(const std::string& aGuid) {
    Json doc = newOrder(aGuid, 3);
    doc["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
    return Call(SaveTarget(doc));
  }

  static std::string SaveTarget(const Json& aDoc) {
    std::string segment;
    for (char c : encode(aDoc)) segment += c == '/' ? std::string("%2F") : std::string(1, c);
    return "SaveOrder/" + segment;
  }

  fs::path fDir, fHome;
  std::uint16_t fPort = 0;
  hosttest::TReservedPort fHttpPort, fSocketPort;  // the host's, held while the test runs
  std::unique_ptr<hosttest::TProcess> fHost;
  std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};

TEST_F(HostLogTest, HomeWithoutAnyLogFolderGetsTheDataHome) {
  StartHost();
  const std::string answer = Save("HL-1");
  EXPECT_EQ(answer.rfind(R"({"result":[)", 0), 0u) << answer;
  EXPECT_GT(std::stoi(answer.substr(11)), 0) << answer;
  const fs::path log = fHome / ".local" / "share" / "trivoDesk.log";
  EXPECT_TRUE(fs::exists(log)) << fHost->Output();
  struct stat st {};
  ASSERT_EQ(::stat((fHome / ".local" / "share").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The sub-folder rule is unchanged: it is never created.
  EXPECT_FALSE(fs::exists(fHome / ".local" / "share" / "Kestrova_logs"));
}

TEST_F(HostLogTest, UnwritableLogChangesNoAnswer) {
  // A folder where the file should be.
  const fs::path log = fHome / "Downloads" / "trivoDesk.log";
  fs::create_directories(log);
  db().exec(
      "INSERT INTO d_order (id, idout, creationdt, changeid, employeeid, totalsum, "
      "idautomated_point, closed, printed) VALUES (90, '12', NOW(), 7, 5, 7, 1, 0, 0);"
      "INSERT INTO t_order (id, orderid, itemid, coocked) VALUES (901, 90, 101, 2)");
  StartHost();

  const std::string saved = Save("HL-2");
  EXPECT_EQ(saved.rfind(R"({"result":[)", 0), 0u) << saved;
  EXPECT_GT(std::stoi(saved.substr(11)), 0) << saved;

  // The poller still queues the ready line.
  std::string message;
  for (int i = 0; i < 300 && message.find(R"("idOrder":"901")") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    message = Call("GetMessage/5/0");
  }
  EXPECT_NE(message.find(R"("idOrder":"901")"), std::string::npos) << message;

  // A read method's error path answers as it does with a working log.
  db().exec("RENAME TABLE d_changes TO d_changes_away");
  EXPECT_EQ(Call("isClosedSmen/7"), R"({"result":[false]})");
  db().exec("RENAME TABLE d_changes_away TO d_changes");

  // Standard error names the path, once within the minute; the window's log says it too.
  const std::string output = fHost->Output();
  const std::string report =
      "a log line was not written: Cannot open the log file " + log.string() + ": Is a directory";
  EXPECT_NE(output.find(report), std::string::npos) << output;
  EXPECT_EQ(output.find(report), output.rfind(report)) << output;
  EXPECT_TRUE(fHost->WaitFor("Запись в файл журнала", 10s)) << fHost->Output();
}

// Two machines flood the REST service with large documents that are not orders: each request
// would write a 64 KiB line. Their lines stop at each address's budget of the minute, while a
// phone at a third address saves an order and its document is logged whole.
TEST_F(HostLogTest, AFloodOfBadSavesFromTwoAddressesCannotFillTheLog) {
  constexpr std::uintmax_t kBudget = 256 * 1024;
  StartHost({"TRIVODESK_LOG_BYTES_PER_ADDRESS=" + std::to_string(kBudget)});
  const fs::path log = fHome / ".local" / "share" / "trivoDesk.log";
  const auto size = [&log] {
    std::error_code ec;
    const auto n = fs::file_size(log, ec);
    return ec ? std::uintmax_t{0} : n;
  };
  const std::uintmax_t before = size();

  // 270 KB of JSON without an OrderGuid.
  Json junk = Json::object();
  junk["Comment"] = std::string(270 * 1024, 'j');
  const std::string target = "/datasnap/rest/TServerWaiterClass/" + SaveTarget(junk);
  constexpr int kThreads = 4, kSavesEach = 16;  // 128 lines of 64 KiB: 8 MiB without the budget
  std::atomic<int> answered{0};
  const auto until = std::chrono::steady_clock::now() + 15s;
  std::vector<std::thread> flood;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int t = 0; t < kThreads; ++t) {
      flood.emplace_back([&, source] {
        httptest::Client client(fPort, 20s, source);
        for (int i = 0; i < kSavesEach && std::chrono::steady_clock::now() < until; ++i) {
          if (client.get(target).body == R"({"result":[-1]})") ++answered;
        }
      });
    }
  }
  // A phone saves while the flood goes on, once both floods are past their budgets.
  while (answered.load() < 2 * kThreads * kSavesEach / 2 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  Json order = newOrder("HL-FLOOD", 3);
  order["OrderDetailInsert"].push_back(insertLine(101, "100", "1", "100"));
  const std::string saved = httptest::Client(fPort, 20s, "127.0.0.4")
                                .get("/datasnap/rest/TServerWaiterClass/" + SaveTarget(order))
                                .body;
  for (auto& thread : flood) thread.join();

  EXPECT_EQ(answered.load(), 2 * kThreads * kSavesEach) << "the flood was not served";
  EXPECT_EQ(saved.rfind(R"({"result":[)", 0), 0u) << saved;
  EXPECT_GT(std::stoi(saved.substr(11)), 0) << saved;
  const std::uintmax_t grown = size() - before;
  EXPECT_LT(grown, 5u * 1000 * 1000);
  // Each flooding address wrote no more than its budget, however many lines it sent.
  EXPECT_LT(grown, 2 * kBudget + 64 * 1024) << grown;
  std::ifstream in(log, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find(": aJsonSave: " + order.dump() + "\r\n"), std::string::npos)
      << "the phone's save is not logged whole";
}

}  // namespace
