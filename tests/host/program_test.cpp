// The host program as a process against the test server: it checks a deployment (--check), ends
// at once with status 1 when it cannot serve, loads the plug-in and serves until SIGTERM or
// SIGINT, tells a service manager when it is ready and feeds its watchdog, copies the log lines
// to standard error (with journal priorities when that is the journal), and draws the pairing
// code in the terminal, in a picture beside the log and in the window's snapshot.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "HostTestSupport.h"
#include "ReadmeRights.h"
#include "platform/Network.h"
#include "support/DbTestEnv.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "trivodesk/version.h"

namespace {

using namespace std::chrono_literals;

std::string RunAndRead(const std::string& aCommand) {
  std::string text;
  if (std::FILE* p = ::popen(aCommand.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

bool Contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket the program reports to.
class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& aPath) : fPath(aPath) {
    fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", aPath.c_str());
    ::unlink(aPath.c_str());
    ::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    timeval timeout{1, 0};
    ::setsockopt(fFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~TNotifySocket() {
    ::close(fFd);
    ::unlink(fPath.c_str());
  }
  // Waits for a message that holds every part; the messages seen meanwhile are kept.
  bool WaitFor(const std::vector<std::string>& aParts, std::chrono::seconds aTimeout) {
    const auto end = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < end) {
      char buffer[4096];
      const ssize_t n = ::recv(fFd, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const std::string message(buffer, static_cast<std::size_t>(n));
      fSeen += message + "\n--\n";
      bool all = true;
      for (const std::string& part : aParts) all = all && Contains(message, part);
      if (all) return true;
    }
    return false;
  }
  const std::string& seen() const { return fSeen; }

 private:
  std::string fPath;
  int fFd = -1;
  std::string fSeen;
};

class ProgramTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    sDb = new testsupport::PosDatabase("trivo_host_program");
    sDb->exec("DROP USER IF EXISTS 'trivo_no_rights'@'%'");
    sDb->exec("CREATE USER 'trivo_no_rights'@'%' IDENTIFIED BY '" + std::string(kNoRightsSecret) +
              "'; GRANT SELECT ON `" + sDb->name() + "`.* TO 'trivo_no_rights'@'%'");
  }
  static void TearDownTestSuite() {
    sDb->exec("DROP USER IF EXISTS 'trivo_no_rights'@'%'");
    delete sDb;
  }

 protected:
  static constexpr const char* kWaiterSecret = "W4iter-Secret-17";
  static constexpr const char* kNoRightsSecret = "N0-Rights-Secret";
  static constexpr const char* kPushSecret = "Push-K3y-Secret";

  void SetUp() override {
    fDir = ::testing::TempDir() + "trivo-host-program-" + std::to_string(::getpid());
    std::filesystem::remove_all(fDir);
    std::filesystem::create_directories(fDir + "/data");
    std::filesystem::create_directories(fDir + "/config");
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  const platform::db::ConnectionParams& server() const { return sDb->params(); }

  std::vector<std::string> Args(std::vector<std::string> aFirst = {}) const {
    std::vector<std::string> args = {TRIVODESK_HOST_PROGRAM};
    args.insert(args.end(), aFirst.begin(), aFirst.end());
    for (const std::string& a :
         {std::string("--db-host"), server().host, std::string("--db-name"), sDb->name(),
          std::string("--db-port"), std::to_string(server().port), std::string("--db-user"),
          server().user, std::string("--wp-id"), std::string("3"), std::string("--emp-id"),
          std::string("17")}) {
      args.push_back(a);
    }
    return args;
  }

  // The environment of a run: the database password, free ports, no settings file, the log
  // below the test's folder.
  std::vector<std::string> Env(std::uint16_t aHttpPort, std::vector<std::string> aMore = {}) const {
    std::vector<std::string> env = {
        "TRIVODESK_DB_PASSWORD=" + server().password,
        "TRIVODESK_HTTP_PORT=" + std::to_string(aHttpPort),
        "TRIVODESK_SOCKET_PORT=" + std::to_string(fSocketReserved.port()),
        "TRIVODESK_CONFIG=",
        "QT_QPA_PLATFORM=offscreen",
        "HOME=" + fDir,
        "XDG_CONFIG_HOME=" + fDir + "/config",
        "XDG_DATA_HOME=" + fDir + "/data"};
    env.insert(env.end(), aMore.begin(), aMore.end());
    return env;
  }

  std::string Payload() const { return platform::firstLocalIPv4() + "WpId=3EmpId=17"; }

  static testsupport::PosDatabase* sDb;
  std::string fDir;
  // The host's two ports, held for the whole test so that no other process takes them between
  // the runs of the host.
  const hosttest::TReservedPort fHttpReserved, fSocketReserved;
};

testsupport::PosDatabase* ProgramTest::sDb = nullptr;

// --check: one line per check, the hint for what failed, the exit status, and never a secret.
TEST_F(ProgramTest, CheckModeCases) {
  hosttest::TListeningPort taken;
  const std::string badSettings = fDir + "/bad.conf";
  std::ofstream(badSettings) << "HttpPort 3431\n";
  struct Case {
    const char* name;
    std::vector<std::string> replace;  // option, value pairs put after the defaults
    std::vector<std::string> env;
    int status;
    std::vector<std::string> expected;
  };
  const std::string waiter = std::string("TRIVODESK_WAITER_ACCOUNT_PASSWORD=") + kWaiterSecret;
  const std::vector<Case> cases = {
      {"all right",
       {},
       {waiter},
       0,
       {"OK   database login: ", "OK   rights: ", "OK   tables: ", "OK   http port: ",
        "OK   socket port: ", "OK   waiter account: ", "OK   push: ", "OK   log folder: "}},
      {"wrong password",
       {},
       {waiter, "TRIVODESK_DB_PASSWORD=not-the-password"},
       1,
       {"FAIL database login: Access denied", "TRIVODESK_DB_PASSWORD"}},
      {"no such database",
       {"--db-name", "trivo_no_such_database"},
       {waiter},
       1,
       {"FAIL database login: ", "check --db-name"}},
      {"an account without the rights",
       {"--db-user", "trivo_no_rights"},
       {waiter, std::string("TRIVODESK_DB_PASSWORD=") + kNoRightsSecret},
       1,
       {"OK   database login: ", "FAIL rights: ",
        "GRANT CREATE USER, CONNECTION ADMIN ON *.* TO "
        "'trivo_no_rights'@'%'",
        "WITH GRANT OPTION"}},
      {"a port in use",
       {},
       {waiter, "TRIVODESK_HTTP_PORT=" + std::to_string(taken.port())},
       1,
       {"FAIL http port: " + std::to_string(taken.port()), "set TRIVODESK_HTTP_PORT or HttpPort="}},
      {"a settings line without =",
       {},
       {waiter, "TRIVODESK_CONFIG=" + badSettings},
       1,
       {"FAIL settings: " + badSettings + " line 1"}},
      {"push settings half done",
       {},
       {waiter, std::string("TRIVODESK_PUSH_SERVER_KEY=") + kPushSecret},
       1,
       {"FAIL push: ", "PushSendEndpoint (TRIVODESK_PUSH_SEND_ENDPOINT)"}},
      {"no waiter account password",
       {},
       {},
       1,
       {"FAIL waiter account: ",
        "set TRIVODESK_WAITER_ACCOUNT_PASSWORD or WaiterAccountPassword="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = Args({"--check"});
    args.insert(args.end(), c.replace.begin(), c.replace.end());  // a later option wins
    hosttest::TProcess check(args, Env(fHttpReserved.port(), c.env), fDir + "/check.txt");
    ASSERT_TRUE(check.started());
    EXPECT_EQ(check.Wait(), c.status) << check.Output();
    const std::string out = check.Output();
    for (const std::string& part : c.expected)
      EXPECT_TRUE(Contains(out, part)) << part << "\n" << out;
    if (c.status == 0) {
      EXPECT_FALSE(Contains(out, "FAIL")) << out;
    }
    for (const std::string& secret : {server().password, std::string(kWaiterSecret),
                                      std::string(kNoRightsSecret), std::string(kPushSecret)}) {
      EXPECT_FALSE(Contains(out, secret)) << out;
    }
  }
}

// An SQL string literal of a text (the server's default escaping).
std::string Literal(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// The GRANT statements a FAIL rights line prints after "run: ".
std::vector<std::string> PrintedGrants(const std::string& aOutput) {
  std::vector<std::string> grants;
  const std::size_t line = aOutput.find("FAIL rights: ");
  if (line == std::string::npos) return grants;
  const std::string text = aOutput.substr(line, aOutput.find('\n', line) - line);
  for (std::size_t at = text.find("GRANT ", text.find("run: ")); at != std::string::npos;
       at = text.find("GRANT ", at)) {
    const std::size_t end = text.find(';', at);
    grants.push_back(text.substr(at, end - at + 1));
    at = end;
  }
  return grants;
}

// --check with an account that has exactly the README's rights passes; without one of them it
// fails with the GRANT that gives it, and once that has run it passes again.
TEST_F(ProgramTest, CheckProvesTheRightsAndPrintsTheGrantThatMendsThem) {
  const std::string account = "'trivo_check_readme'@'%'";
  sDb->exec("DROP USER IF EXISTS " + account + "; CREATE USER " + account +
            " IDENTIFIED BY 'readme-Check-3'");
  for (const std::string& grant : hosttest::ReadmeRights(account, sDb->name())) sDb->exec(grant);
  auto check = [&] {
    std::vector<std::string> args = Args({"--check"});
    args.insert(args.end(), {"--db-user", "trivo_check_readme"});
    hosttest::TProcess run(args,
                           Env(fHttpReserved.port(),
                               {"TRIVODESK_DB_PASSWORD=readme-Check-3",
                                std::string("TRIVODESK_WAITER_ACCOUNT_PASSWORD=") + kWaiterSecret}),
                           fDir + "/check.txt");
    const int status = run.Wait();
    return std::make_pair(status, run.Output());
  };
  auto [status, out] = check();
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Contains(out, "OK   rights: ")) << out;

  sDb->exec("REVOKE SELECT ON mysql.user FROM " + account);
  std::tie(status, out) = check();
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(Contains(out, "FAIL rights: the account " + account +
                                " lacks SELECT (mysql.user) to find waiterUser at every host"))
      << out;
  const std::vector<std::string> grants = PrintedGrants(out);
  EXPECT_EQ(grants, std::vector<std::string>{"GRANT SELECT ON mysql.user TO " + account + ";"});
  for (const std::string& grant : grants) sDb->exec(grant);
  std::tie(status, out) = check();
  EXPECT_EQ(status, 0) << out;
  sDb->exec("DROP USER IF EXISTS " + account);
}

// --env-file reads the unit's environment file as systemd does: the login succeeds exactly when
// the password in the file, as systemd takes it, is the account's; nothing in it runs, and only
// its owner may read it.
TEST_F(ProgramTest, EnvFileGivesTheValuesSystemdGivesTheService) {
  const std::string account = "'trivo_envfile'@'%'";
  sDb->exec("DROP USER IF EXISTS " + account + "; CREATE USER " + account + " IDENTIFIED BY 'x'");
  for (const std::string& grant : hosttest::ReadmeRights(account, sDb->name())) sDb->exec(grant);
  const std::string ran = fDir + "/ran";
  const std::string mixed = R"(a"b'c\d$e#f;g)";
  struct Case {
    const char* name;
    std::string password;
    std::string written;  // the value as the file holds it
    std::string systemd;  // what systemd gives the service for it
    unsigned mode = 0600;
  };
  const std::vector<Case> cases = {
      {"the example file's password", "Xy7#pQ2!mN4$vR", "Xy7#pQ2!mN4$vR", "Xy7#pQ2!mN4$vR"},
      {"a command after ;", "abc;touch " + ran, "abc;touch " + ran, "abc;touch " + ran},
      {"unquoted, the backslash doubled", mixed, R"(a"b'c\\d$e#f;g)", mixed},
      {"unquoted, one backslash", mixed, R"(a"b'c\d$e#f;g)", R"(a"b'cd$e#f;g)"},
      {"double quotes, escaped", mixed, R"("a\"b'c\\d\$e#f;g")", mixed},
      {"double quotes, a backslash before a letter stays", mixed, R"("a\"b'c\d$e#f;g")", mixed},
      {"double quotes, the inner quote not escaped", mixed, R"("a"b'c\d$e#f;g")",
       R"(ab'cd$e#f;g")"},
      {"single quotes", R"(a"b\c$d)", R"('a"b\c$d')", R"(a"b\c$d)"},
      {"a file others may read", "plain-Pw-1", "plain-Pw-1", "plain-Pw-1", 0644},
  };
  const std::string file = fDir + "/trivodesk.env";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sDb->exec("ALTER USER " + account + " IDENTIFIED BY " + Literal(c.password));
    {
      std::ofstream out(file, std::ios::trunc);
      out << "# the service's environment\n"
          << "TRIVODESK_DB_HOST=" << server().host << "\nTRIVODESK_DB_PORT=" << server().port
          << "\nTRIVODESK_DB_NAME=" << sDb->name() << "\nTRIVODESK_DB_USER=trivo_envfile\n"
          << "TRIVODESK_WP_ID=3\nTRIVODESK_EMP_ID=17\n"
          << "TRIVODESK_DB_PASSWORD=" << c.written << "\n"
          << "TRIVODESK_WAITER_ACCOUNT_PASSWORD=" << kWaiterSecret << "\n";
    }
    std::filesystem::permissions(file, static_cast<std::filesystem::perms>(c.mode));
    // The environment's own database password is another: the file's wins.
    hosttest::TProcess check({TRIVODESK_HOST_PROGRAM, "--env-file", file, "--check"},
                             Env(fHttpReserved.port()), fDir + "/check.txt");
    const int status = check.Wait();
    const std::string out = check.Output();
    const bool loginOk = c.systemd == c.password;
    EXPECT_EQ(Contains(out, "OK   database login: trivo_envfile@%"), loginOk) << out;
    if (!loginOk) {
      EXPECT_TRUE(Contains(out, "FAIL database login: Access denied")) << out;
    }
    if (c.mode == 0600) {
      EXPECT_EQ(status, loginOk ? 0 : 1) << out;
      EXPECT_TRUE(Contains(out, "OK   env file: read " + file)) << out;
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_TRUE(Contains(out, "FAIL env file: " + file + " may be read by others (mode 0644)"))
          << out;
      EXPECT_TRUE(Contains(out, "chmod 0600 " + file)) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(ran));
    for (const std::string& secret : {c.password, c.written, std::string(kWaiterSecret)}) {
      EXPECT_FALSE(Contains(out, secret)) << out;
    }
  }
  hosttest::TProcess unreadable(
      {TRIVODESK_HOST_PROGRAM, "--env-file", fDir + "/none.env", "--check"},
      Env(fHttpReserved.port()), fDir + "/check.txt");
  EXPECT_EQ(unreadable.Wait(), 1);
  EXPECT_TRUE(
      Contains(unreadable.Output(), "cannot read the environment file " + fDir + "/none.env"))
      << unreadable.Output();
  sDb->exec("DROP USER IF EXISTS " + account);
}

// Run as root, --check reads a push key that the service's own user cannot: a warning that names
// the unit's LoadCredential=; a key in the credentials folder systemd hands the service is fine.
TEST_F(ProgramTest, PushKeyTheServiceCannotReadIsAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "the warning is for a check run as root";
  const std::string key = fDir + "/push-service-account.json";
  std::ofstream(key) << "{}\n";
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::vector<std::string> push = {
      std::string("TRIVODESK_WAITER_ACCOUNT_PASSWORD=") + kWaiterSecret,
      "TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE=" + key,
      "TRIVODESK_PUSH_IMPORT_ENDPOINT=http://127.0.0.1:9/import"};
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string line;
  };
  std::vector<std::string> credential = push;
  credential.push_back("CREDENTIALS_DIRECTORY=" + fDir);
  for (const Case& c :
       {Case{"a file of root's", push,
             "WARN push: push notifications through the service account, but the key " + key},
        Case{"the service's credential", credential,
             "OK   push: push notifications through the service account\n"}}) {
    SCOPED_TRACE(c.name);
    hosttest::TProcess check(Args({"--check"}), Env(fHttpReserved.port(), c.env),
                             fDir + "/check.txt");
    EXPECT_EQ(check.Wait(), 0) << check.Output();
    EXPECT_TRUE(Contains(check.Output(), c.line)) << check.Output();
    if (c.line.rfind("WARN", 0) == 0) {
      EXPECT_TRUE(Contains(check.Output(), "LoadCredential=push-service-account.json:" + key))
          << check.Output();
    }
  }
}

// What makes serving impossible ends the program before the plug-in is loaded: status 1, the
// reason on standard error, nothing served.
TEST_F(ProgramTest, FailsFastWhenItCannotServe) {
  hosttest::TListeningPort taken;
  const std::string badSettings = fDir + "/bad.conf";
  std::ofstream(badSettings) << "HttpPort=3431\nSocketPort\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // empty: the defaults
    std::vector<std::string> env;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no arguments",
       {TRIVODESK_HOST_PROGRAM},
       {},
       {"--db-host, --db-name, --db-port, --db-user"}},
      {"no --db-name",
       {TRIVODESK_HOST_PROGRAM, "--db-host", server().host, "--db-port",
        std::to_string(server().port), "--db-user", server().user},
       {},
       {"--db-name missing"}},
      {"a wrong password",
       {},
       {"TRIVODESK_DB_PASSWORD=not-the-password"},
       {"FAIL database login: Access denied"}},
      {"an unreachable database",
       {TRIVODESK_HOST_PROGRAM, "--db-host", "127.0.0.1", "--db-name", sDb->name(), "--db-port",
        std::to_string(testsupport::closedPort()), "--db-user", server().user},
       {},
       {"FAIL database login: ", "check --db-host"}},
      {"a malformed settings file",
       {},
       {"TRIVODESK_CONFIG=" + badSettings},
       {"FAIL settings: " + badSettings + " line 2"}},
      {"the HTTP port in use",
       {},
       {"TRIVODESK_HTTP_PORT=" + std::to_string(taken.port())},
       {"FAIL http port: ", "TRIVODESK_HTTP_PORT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = fHttpReserved.port();
    hosttest::TProcess host(c.args.empty() ? Args() : c.args, Env(port, c.env), fDir + "/out.txt",
                            fDir + "/err.txt");
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Wait(), 1) << host.Output() << host.Errors();
    for (const std::string& part : c.expected) {
      EXPECT_TRUE(Contains(host.Errors(), part)) << part << "\n" << host.Errors();
    }
    EXPECT_TRUE(Contains(host.Errors(), "not started")) << host.Errors();
    EXPECT_FALSE(Contains(host.Output(), "Serving")) << host.Output();
    EXPECT_FALSE(Contains(host.Output() + host.Errors(), server().password));
  }
}

TEST_F(ProgramTest, VersionHelpAndFailures) {
  EXPECT_EQ(RunAndRead(std::string(TRIVODESK_HOST_PROGRAM) + " --version"),
            std::string("trivodesk-host ") + trivodesk::kVersionText + "\n");
  const std::string help = RunAndRead(std::string(TRIVODESK_HOST_PROGRAM) + " --help");
  for (const char* option :
       {"--db-host", "--db-name", "--db-port", "--db-user", "--db-password", "--temp-path",
        "--wp-id", "--emp-id", "--show", "--library", "--window-snapshot", "--check", "--pairing",
        "--version", "TRIVODESK_DB_PASSWORD", "SIGTERM"}) {
    EXPECT_TRUE(Contains(help, option)) << option;
  }
  hosttest::TProcess wrong({TRIVODESK_HOST_PROGRAM, "--no-such-option"}, {}, fDir + "/wrong.txt");
  EXPECT_EQ(wrong.Wait(), 2);
  hosttest::TProcess missing(Args({"--library", fDir + "/none.so"}), Env(fHttpReserved.port()),
                             fDir + "/missing.txt");
  EXPECT_EQ(missing.Wait(), 1);
  EXPECT_TRUE(Contains(missing.Output(), "cannot load the plug-in")) << missing.Output();
}

// The terminal's code, read back as a picture: each character holds two modules, blocks light.
TEST_F(ProgramTest, PairingInTheTerminal) {
  const std::string out =
      RunAndRead(std::string(TRIVODESK_HOST_PROGRAM) + " --pairing --wp-id 3 --emp-id 17 2>&1");
  ASSERT_TRUE(Contains(out, "Pairing payload: " + Payload() + "\n")) << out;
  std::vector<std::vector<bool>> light;  // rows of modules
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    if (line.rfind("Pairing payload", 0) == 0) break;
    std::vector<bool> upper;
    std::vector<bool> lower;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        upper.push_back(false), lower.push_back(false), ++i;
        continue;
      }
      const std::string glyph = line.substr(i, 3);
      upper.push_back(glyph == "█" || glyph == "▀");
      lower.push_back(glyph == "█" || glyph == "▄");
      i += 3;
    }
    light.push_back(upper);
    light.push_back(lower);
  }
  ASSERT_GT(light.size(), 20u) << out;
  const int scale = 4;
  const int size = static_cast<int>(light.front().size());
  const std::string pgm = fDir + "/terminal.pgm";
  {
    std::ofstream file(pgm, std::ios::binary);
    file << "P5\n" << size * scale << " " << light.size() * scale << "\n255\n";
    for (const auto& row : light) {
      ASSERT_EQ(static_cast<int>(row.size()), size);
      for (int r = 0; r < scale; ++r) {
        for (bool module : row) file << std::string(scale, module ? '\xff' : '\0');
      }
    }
  }
  EXPECT_EQ(RunAndRead("zbarimg --quiet --raw '" + pgm + "' 2>/dev/null"), Payload() + "\n");
}

// Under a service manager: READY=1 once the REST port answers, then WATCHDOG=1 with a status
// from the poller's cycles; the log lines carry the journal's priorities; the pairing picture
// lies beside the log; SIGTERM ends the run with 0.
TEST_F(ProgramTest, ServiceManagerJournalAndPairingPicture) {
  const std::uint16_t port = fHttpReserved.port();
  const std::uint16_t socketPort = fSocketReserved.port();
  TNotifySocket manager(fDir + "/notify.sock");
  const std::string errors = fDir + "/err.txt";
  std::ofstream(errors).close();
  struct stat st {};
  ASSERT_EQ(::stat(errors.c_str(), &st), 0);
  // No waiter account password: the start-up reports that as an error line.
  hosttest::TProcess host(
      Args(),
      Env(port, {"NOTIFY_SOCKET=" + fDir + "/notify.sock",
                 "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}),
      fDir + "/out.txt", errors);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(manager.WaitFor({"READY=1", "STATUS=serving http://"}, 60s)) << manager.seen();
  EXPECT_FALSE(httptest::get(port, "/datasnap/rest/TServerWaiterClass/TestConnect").body.empty());

  {
    // A phone on the socket channel shows in the status of the next cycles.
    const int phone = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(socketPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(phone, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(manager.WaitFor({"WATCHDOG=1", "1 phone connected"}, 30s)) << manager.seen();
    ::close(phone);
  }
  ASSERT_TRUE(host.WaitFor("Serving", 10s)) << host.Output();

  const std::string log = host.Errors();
  EXPECT_TRUE(Contains(log, "<6>сокет сервер запущен\n")) << log;
  EXPECT_TRUE(Contains(log, "<6>IdEmp: 17\n")) << log;
  EXPECT_TRUE(Contains(log, "\n<3>")) << log;  // the missing waiter account password
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Only the Qt library's own warnings come without a priority.
    const bool prefixed = line.rfind("<6>", 0) == 0 || line.rfind("<3>", 0) == 0;
    EXPECT_TRUE(prefixed || line.rfind("Q", 0) == 0) << line;
  }

  const std::string picture = fDir + "/data/trivoDesk-pairing.png";
  EXPECT_TRUE(Contains(host.Output(), "Pairing picture: " + picture)) << host.Output();
  EXPECT_EQ(RunAndRead("zbarimg --quiet --raw '" + picture + "' 2>/dev/null"), Payload() + "\n");

  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
  EXPECT_TRUE(Contains(host.Output(), "trivodesk-host: stopped"));
}

// The assignments of the unit's Environment= lines, with the state and runtime folders (%S, %t)
// below aDir.
std::vector<std::string> UnitEnvironment(const std::string& aDir) {
  std::ifstream unit(TRIVODESK_UNIT_TEMPLATE);
  std::vector<std::string> assignments;
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind("Environment=", 0) != 0) continue;
    std::istringstream words(line.substr(12));
    for (std::string word; words >> word;) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"%S", aDir + "/state"},
                                     {"%t", aDir + "/run"}}) {
        for (auto at = word.find(from); at != std::string::npos; at = word.find(from)) {
          word.replace(at, from.size(), to);
        }
      }
      assignments.push_back(word);
    }
  }
  return assignments;
}

// In the environment the unit gives and nothing else (a minimal system has no locale), the log
// file holds its Russian lines in UTF-8: the start drops a phones' account at another host and
// writes so.
TEST_F(ProgramTest, TheUnitsEnvironmentWritesTheLogFileInUtf8) {
  sDb->exec("DROP USER IF EXISTS 'waiterUser'@'10.9.8.7'");
  sDb->exec("CREATE USER 'waiterUser'@'10.9.8.7' IDENTIFIED BY 'stale-one'");
  std::filesystem::create_directories(fDir + "/state/trivodesk");
  std::filesystem::create_directories(fDir + "/run/trivodesk");
  // env -i: what the env file and the unit give.
  std::vector<std::string> args = {
      "/usr/bin/env", "-i", "TRIVODESK_DB_PASSWORD=" + server().password,
      std::string("TRIVODESK_WAITER_ACCOUNT_PASSWORD=") + kWaiterSecret,
      "TRIVODESK_HTTP_PORT=" + std::to_string(fHttpReserved.port()),
      "TRIVODESK_SOCKET_PORT=" + std::to_string(fSocketReserved.port()), "TRIVODESK_CONFIG="};
  const std::vector<std::string> unitEnv = UnitEnvironment(fDir);
  args.insert(args.end(), unitEnv.begin(), unitEnv.end());
  const std::vector<std::string> program = Args();
  args.insert(args.end(), program.begin(), program.end());
  hosttest::TProcess host(args, {}, fDir + "/out.txt");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor("Serving")) << host.Output();
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
  sDb->exec("DROP USER IF EXISTS 'waiterUser'@'10.9.8.7'");
  const std::string log = hosttest::TProcess::ReadFile(fDir + "/state/trivodesk/trivoDesk.log");
  EXPECT_TRUE(Contains(log, "Удалена учётная запись waiterUser@10.9.8.7")) << log;
}

TEST_F(ProgramTest, SnapshotCarriesThePairingPayloadAndSigtermEndsCleanly) {
  const std::uint16_t port = fHttpReserved.port();
  const std::string snapshot = fDir + "/window.png";
  hosttest::TProcess host(Args({"--window-snapshot", snapshot}), Env(port), fDir + "/out.txt");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor("Serving")) << host.Output();

  EXPECT_TRUE(Contains(host.Output(), "Pairing payload: " + Payload() + "\n")) << host.Output();
  // The window's log reaches the program's output (its standard error).
  EXPECT_TRUE(Contains(host.Output(), "\nIdEmp: 17\n")) << host.Output();
  EXPECT_EQ(RunAndRead("zbarimg --quiet --raw '" + snapshot + "' 2>/dev/null"), Payload() + "\n");
  EXPECT_EQ(httptest::get(port, "/datasnap/rest/TServerWaiterClass/TestConnect").body,
            R"({"result":[true]})");

  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
  EXPECT_TRUE(Contains(host.Output(), "trivodesk-host: stopped"));
}

// With the window shown modally the log lines still reach the terminal and the snapshot is taken
// of the shown window; SIGINT ends the modal display.
TEST_F(ProgramTest, ShownWindowKeepsTheTerminalGoingAndSigintEndsIt) {
  const std::uint16_t port = fHttpReserved.port();
  const std::string snapshot = fDir + "/window.png";
  hosttest::TProcess host(Args({"--show", "--window-snapshot", snapshot}), Env(port),
                          fDir + "/out.txt");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor("Serving")) << host.Output();
  EXPECT_TRUE(Contains(host.Output(), "сокет сервер запущен")) << host.Output();
  EXPECT_TRUE(Contains(host.Output(), "Window snapshot: " + snapshot)) << host.Output();
  EXPECT_EQ(RunAndRead("zbarimg --quiet --raw '" + snapshot + "' 2>/dev/null"), Payload() + "\n");
  EXPECT_EQ(httptest::get(port, "/datasnap/rest/TServerWaiterClass/TestConnect").body,
            R"({"result":[true]})");
  host.Signal(SIGINT);
  EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
