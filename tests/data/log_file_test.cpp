// The log file: where it goes and how often that is looked up, what a line looks like, the
// locale's character set, many writers at once, and the budget of each source address.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "data/LogFile.classes.h"
#include "platform/DeploymentSettings.h"
#include "platform/KnownFolders.h"
#include "platform/Regional.h"

namespace fs = std::filesystem;

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::path(::testing::TempDir()) / ("logtest-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Downloads");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOWNLOAD_DIR");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  }
  void TearDown() override {
    SetLogRootLookup({});
    LogBudget().Reset(platform::DeploymentSettings{}.logBytesPerAddress);
    fs::remove_all(home);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path home;
};

TEST_F(LogFileTest, GoesIntoTheSubFolderOnlyWhenItExists) {
  const fs::path flat = home / "Downloads" / "trivoDesk.log";
  const fs::path nested = home / "Downloads" / "Kestrova_logs" / "trivoDesk.log";
  WriteLog("first");
  ASSERT_TRUE(fs::exists(flat));
  WriteLog("second");
  fs::create_directory(home / "Downloads" / "Kestrova_logs");
  WriteLog("third");
  EXPECT_EQ(TLogWrapper::getLogFileName(kLogFileName, kLogFolder), nested.string());
  const std::string flatText = read(flat), nestedText = read(nested);
  EXPECT_NE(flatText.find(": first\r\n"), std::string::npos);
  EXPECT_NE(flatText.find(": second\r\n"), std::string::npos);
  EXPECT_EQ(flatText.find("third"), std::string::npos);
  EXPECT_NE(nestedText.find(": third\r\n"), std::string::npos);
}

// Finding the root reads the environment and the user-dirs file: it is done once for many lines,
// and again only when a line cannot go where it was found, and that line is not lost.
TEST_F(LogFileTest, TheRootIsLookedUpOnceAndAgainOnlyWhenALineCannotGoThere) {
  int lookups = 0;
  SetLogRootLookup([&lookups] {
    ++lookups;
    return platform::logRootFolder();
  });
  const fs::path downloads = home / "Downloads";
  const auto lines = [](const fs::path& file) {
    const std::string text = read(file);
    return std::count(text.begin(), text.end(), '\n');
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    fs::path file;  // where the step's lines go
    int lookups;    // after the step
  };
  const Step steps[] = {
      {"many lines", [] {}, downloads / "trivoDesk.log", 1},
      {"the sub-folder created", [&] { fs::create_directory(downloads / "Kestrova_logs"); },
       downloads / "Kestrova_logs" / "trivoDesk.log", 1},
      {"the sub-folder removed", [&] { fs::remove_all(downloads / "Kestrova_logs"); },
       downloads / "trivoDesk.log", 2},
      {"the root removed",
       [&] {
         fs::remove_all(downloads);
         fs::create_directories(home / "Documents");
       },
       home / "Documents" / "trivoDesk.log", 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const long before = fs::exists(step.file) ? lines(step.file) : 0;
    for (int i = 0; i < 100; ++i) WriteLog(std::string(step.name) + " " + std::to_string(i));
    EXPECT_EQ(lookups, step.lookups);
    EXPECT_EQ(lines(step.file), before + 100);
  }
}

TEST_F(LogFileTest, RootFallsBackFromDownloadsToDocumentsToDataHome) {
  const fs::path xdgDownloads = home / "dl";
  fs::create_directories(xdgDownloads);
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
  EXPECT_EQ(platform::logRootFolder(), xdgDownloads.string());
  fs::remove(home / ".config" / "user-dirs.dirs");
  fs::remove_all(home / "Downloads");
  fs::create_directories(home / "Documents");
  EXPECT_EQ(platform::logRootFolder(), (home / "Documents").string());
  fs::remove_all(home / "Documents");
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  EXPECT_EQ(platform::logRootFolder(), (home / "data").string());
  ::unsetenv("XDG_DATA_HOME");
}

TEST_F(LogFileTest, LineFormatAndMultiLineMessage) {
  WriteLog("Ошибка при получении информации о пользователе\nвторая строка");
  const std::string text = read(home / "Downloads" / "trivoDesk.log");
  const platform::Regional& r = platform::Regional::current();
  // The stamp is the regional short date, a blank and the long time.
  const std::string today = r.formatDate(platform::Regional::now());
  EXPECT_EQ(text.rfind(today + " ", 0), 0u) << text;
  const std::size_t colon = text.find(": ");
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(colon, r.formatDateTime(platform::Regional::now()).size());
  std::string message = text.substr(colon + 2);
  if (r.codeset() == "UTF-8") {
    EXPECT_EQ(message, "Ошибка при получении информации о пользователе\nвторая строка\r\n");
  }
  // One stamp only: the second physical line starts with the message's own text.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(LogFileTest, CharactersOutsideTheCodePageBecomeSubstitutes) {
  WriteLog("Борщ é 😀 z");
  const std::string text = read(home / "Downloads" / "trivoDesk.log");
  const std::string message = text.substr(text.find(": ") + 2);
  const std::string codeset = platform::Regional::current().codeset();
  if (codeset == "UTF-8") {
    EXPECT_EQ(message, "Борщ é 😀 z\r\n");
  } else {
    ASSERT_EQ(codeset, "CP1251");
    // Cyrillic exists in Windows-1251; é and the emoji do not.
    EXPECT_EQ(message, "\xC1\xEE\xF0\xF9 ? ? z\r\n");
  }
}

// A broken sequence is one substitute and takes nothing after it along: neither the colon after a
// lone lead byte, nor the bytes after an overlong start, nor the line end after a cut sequence.
TEST_F(LogFileTest, MalformedBytesBecomeSubstitutesWithoutSwallowingTheirNeighbours) {
  if (platform::Regional::current().codeset() == "UTF-8") {
    GTEST_SKIP() << "a UTF-8 log takes the bytes as they are";
  }
  WriteLog("a\xC3:b \xE0\x80z \xE2\x82");
  const std::string text = read(home / "Downloads" / "trivoDesk.log");
  EXPECT_EQ(text.substr(text.find(": ") + 2), "a?:b ??z ?\r\n");
}

TEST_F(LogFileTest, LineBeyond64KiBIsCutAndSaysItsLength) {
  const fs::path file = home / "Downloads" / "trivoDesk.log";
  const std::size_t stamp =
      platform::Regional::current().formatDateTime(platform::Regional::now()).size() +
      2;  // the time stamp and ": "
  const bool utf8 = platform::Regional::current().codeset() == "UTF-8";
  const std::string ellipsis = utf8 ? "\u2026" : "\x85";  // the same character in Windows-1251
  const std::size_t limit = 64 * 1024;
  struct Case {
    const char* name;
    std::string message;
    std::string kept;  // the message part that stays; empty: the whole line stays
  };
  const std::string fits(limit - stamp, 'a');
  // Two-byte characters with the limit falling inside one: the cut goes before it.
  const std::string wide = std::string(limit - stamp - 1, 'b') + "ЖЖ";
  const Case cases[] = {
      {"exactly the limit", fits, ""},
      {"one byte more", fits + "z", fits},
      {"a body of 15 MB", std::string(15 * 1024 * 1024, 'c'), std::string(limit - stamp, 'c')},
      {"a character across the limit", wide, std::string(limit - stamp - 1, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    WriteLog(c.message);
    const std::string text = read(file);
    const std::string line = text.substr(stamp);
    if (c.kept.empty()) {
      EXPECT_EQ(line, c.message + "\r\n");
      continue;
    }
    EXPECT_EQ(line,
              c.kept + ellipsis + " (" + std::to_string(stamp + c.message.size()) + " bytes)\r\n");
  }
}

TEST_F(LogFileTest, IsExitsLogCreatesTheFile) {
  EXPECT_TRUE(TLogWrapper::isExitsLog(kLogFileName, kLogFolder));
  EXPECT_TRUE(fs::exists(home / "Downloads" / "trivoDesk.log"));
  EXPECT_EQ(fs::file_size(home / "Downloads" / "trivoDesk.log"), 0u);
}

// LogError raises the failure; WriteLog, what the callers use, never does.
TEST_F(LogFileTest, UnwritableLocationIsAnIoErrorOnlyForLogError) {
  // A folder where the file should be stops root as well.
  fs::create_directories(home / "Downloads" / "trivoDesk.log");
  EXPECT_THROW(TLogWrapper::LogError(kLogFileName, kLogFolder, "m"), TLogIoError);
  EXPECT_NO_THROW(WriteLog("m"));
  if (::geteuid() != 0) {
    fs::remove(home / "Downloads" / "trivoDesk.log");
    fs::permissions(home / "Downloads", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(TLogWrapper::LogError(kLogFileName, kLogFolder, "m"), TLogIoError);
    EXPECT_NO_THROW(WriteLog("m"));
    fs::permissions(home / "Downloads", fs::perms::owner_all);
  }
}

TEST_F(LogFileTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 32, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read(home / "Downloads" / "trivoDesk.log"));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  const std::regex whole(R"(^.+: thread (\d+) line (\d+) end\r$)");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    seen.insert(m[1].str() + "/" + m[2].str());
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// The lines of one address beyond its bytes of the minute are left out; when its minute is over,
// the next line of anyone brings one report of what was left out. Lines without an address always
// go out. Each line counts as the bytes the file holds of it.
TEST(LogBudgetTest, AnAddressBeyondItsBytesOfTheMinuteIsCountedAndReportedOnce) {
  std::chrono::steady_clock::time_point now{};
  const auto at = [&now](int seconds) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds);
  };
  const std::string line77(77, 'x');  // 100 bytes with its time stamp and line end
  ASSERT_EQ(TLogBudget::LineBytes(line77), 100u);
  ASSERT_EQ(TLogBudget::LineBytes(std::string(15 << 20, 'y')), 23u + kLogLineLimit);
  TLogBudget budget(300, [&now] { return now; });
  struct Step {
    int second;
    const char* address;
    std::string message;
    bool written;
    std::string report;  // the report due before the line, "" for none
  };
  const Step steps[] = {
      {0, "127.0.0.2", line77, true, ""},
      {1, "127.0.0.2", line77, true, ""},
      {2, "127.0.0.3", line77, true, ""},
      {3, "127.0.0.2", line77, true, ""},  // exactly the 300 bytes
      {4, "127.0.0.2", "", false, ""},     // 23 bytes beyond them
      {5, "127.0.0.2", line77, false, ""},
      {6, "", line77, true, ""},  // the service's own line
      {59, "127.0.0.2", line77, false, ""},
      {60, "", line77, true, "127.0.0.2 строк: 3, байт: 223"},
      {61, "127.0.0.2", line77, true, ""},  // a new minute
      {62, "127.0.0.3", line77, true, ""},  // nothing of it was left out: no report
      {63, "127.0.0.3", std::string(400, 'z'), false, ""},
      {200, "127.0.0.4", line77, true, "127.0.0.3 строк: 1, байт: 423"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.second);
    at(step.second);
    std::vector<std::string> reports;
    EXPECT_EQ(budget.Admit(step.address, step.message, reports), step.written);
    if (step.report.empty()) {
      EXPECT_TRUE(reports.empty()) << reports.front();
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    const std::string address = step.report.substr(0, step.report.find(' '));
    const std::regex form("С адреса " + address + " за минуту с .+ в журнал не записано " +
                          step.report.substr(address.size() + 1));
    EXPECT_TRUE(std::regex_match(reports.front(), form)) << reports.front();
  }
}

// Through WriteLog: the request's lines beyond the budget never reach the file, the service's do,
// and the report comes before the line that brought it.
TEST_F(LogFileTest, WriteLogLeavesOutTheLinesOfAnAddressBeyondItsBudget) {
  std::atomic<std::int64_t> seconds{0};
  LogBudget().Reset(1024, [&seconds] {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds.load());
  });
  {
    const TLogSource source("127.0.0.2");
    for (int i = 0; i < 100; ++i) WriteLog("request " + std::to_string(i) + std::string(77, 'r'));
  }
  WriteLog("service");
  seconds = 60;
  WriteLog("service again");
  std::istringstream in(read(home / "Downloads" / "trivoDesk.log"));
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);)
    messages.push_back(line.substr(line.find(": ") + 2));
  // 1024 bytes hold ten lines of 100 bytes or so.
  ASSERT_GE(messages.size(), 4u);
  const std::size_t requests = messages.size() - 3;
  EXPECT_GE(requests, 9u);
  EXPECT_LE(requests, 11u);
  EXPECT_EQ(messages[requests], "service\r");
  // The report's words are Russian in the locale's character set; the address and the count are
  // the same in each.
  const std::string& report = messages[requests + 1];
  EXPECT_NE(report.find(" 127.0.0.2 "), std::string::npos) << report;
  EXPECT_NE(report.find(": " + std::to_string(100 - requests) + ", "), std::string::npos) << report;
  if (platform::Regional::current().codeset() == "UTF-8") {
    EXPECT_EQ(report.rfind("С адреса 127.0.0.2 за минуту с ", 0), 0u) << report;
  }
  EXPECT_EQ(messages[requests + 2], "service again\r");
}

}  // namespace
