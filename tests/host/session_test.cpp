// The host session without a window, against the real server: the first call's start-up and the
// refresh sequence in their order with their exact log lines, what later calls take and leave,
// a host parameter that cannot be used, and the poller's first cycle at a normal start.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NotifyTestSupport.h"
#include "ReadmeRights.h"
#include "data/HostParams.h"
#include "host/HostSession.h"
#include "host/uDM.h"
#include "notify/ShowOrderTable.h"
#include "platform/Database.h"
#include "platform/DeploymentSettings.h"
#include "platform/Network.h"
#include "support/DbTestEnv.h"
#include "trivodesk/version.h"

namespace {

constexpr const char* kHostUser = "trivo_session";
constexpr const char* kErrorTail =
    ": во время операции: Считывание данных рабочего места; возникла ошибка: Нет информации о "
    "данном рабочем месте";

// What the session reported, in order: log lines as they stand ("error " before an error line)
// and the pairing steps ("pairing Building", "pairing Failed <text>", "pairing Built <payload>").
class TReports {
 public:
  void Log(const THostSession::TLogLine& aLine) {
    // The poller reports its start-up broadcast from its own thread, at any place.
    if (aLine.text.rfind("Отправляю: ", 0) == 0) return;
    std::lock_guard lock(fLock);
    fEvents.push_back(aLine.error ? "error " + aLine.text : aLine.text);
  }
  void Pairing(const THostSession::TPairingEvent& aEvent) {
    static const char* const kStates[] = {"Building", "Failed", "Built"};
    std::string event = std::string("pairing ") + kStates[static_cast<int>(aEvent.state)];
    if (aEvent.state != THostSession::TPairingState::Building) event += " " + aEvent.text;
    std::lock_guard lock(fLock);
    fEvents.push_back(event);
  }
  // Everything since the last call.
  std::vector<std::string> Take() {
    std::lock_guard lock(fLock);
    return std::exchange(fEvents, {});
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fEvents;
};

std::vector<std::string> InformationBlock(const std::string& aHost, const std::string& aWpId,
                                          const std::string& aEmpId) {
  return {"*** служебная информация ***",
          "IP компьютера!: " + platform::firstLocalIPv4() + ";",
          "IP сервера БД: " + aHost + ";",
          "ID рабочего места: " + aWpId + ";",
          "IdEmp: " + aEmpId,
          "***"};
}

std::string Payload(const std::string& aWpId, const std::string& aEmpId) {
  return platform::firstLocalIPv4() + "WpId=" + aWpId + "EmpId=" + aEmpId;
}

class SessionTest : public testsupport::PosDbTest {
 protected:
  void SetUp() override {
    PosDbTest::SetUp();
    fLimit = db().scalar("SELECT @@global.max_connections");
    // The host's account of its own, so that the server's general log shows its statements.
    db().exec(std::string("DROP USER IF EXISTS '") + kHostUser + "'@'%';CREATE USER '" + kHostUser +
              "'@'%' IDENTIFIED BY 'session-pw';GRANT ALL PRIVILEGES ON *.* TO '" + kHostUser +
              "'@'%' WITH GRANT OPTION");
    // An old account with a grant the phones must not keep.
    db().exec(
        "DROP USER IF EXISTS 'waiterUser'@'%';"
        "CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old';"
        "GRANT INSERT ON `" +
        db().name() + "`.s_items TO 'waiterUser'@'%';SET GLOBAL max_connections = 1000");
    platform::DeploymentSettings settings;
    settings.waiterAccountPassword = "session-waiter-14";
    settings.httpPort = 0;  // any free port
    settings.socketPort = 0;
    platform::DeploymentSettings::setCurrent(settings);
  }

  void TearDown() override {
    fSession.reset();
    db().exec("SET GLOBAL general_log = 0; SET GLOBAL max_connections = " + fLimit +
              "; DROP USER IF EXISTS '" + kHostUser + "'@'%'");
  }

  THostParams FirstCall(const std::string& aPort = {}) const {
    const auto& server = db().params();
    return THostParams{
        server.host, server.database, aPort.empty() ? std::to_string(server.port) : aPort,
        kHostUser,   "session-pw",    "/tmp",
        "first-wp",  "first-emp"};
  }

  THostSession& Start(THostParams aFirstCall) {
    fSession = std::make_unique<THostSession>(std::move(aFirstCall), std::make_unique<TDM>());
    fSession->SubscribeLog([this](const THostSession::TLogLine& aLine) { fReports.Log(aLine); });
    fSession->SubscribePairing(
        [this](const THostSession::TPairingEvent& aEvent) { fReports.Pairing(aEvent); });
    return *fSession;
  }

  bool OldGrantKept() {
    for (const std::string& g : db().rows("SHOW GRANTS FOR 'waiterUser'@'%'")) {
      if (g.find("GRANT INSERT ON") != std::string::npos) return true;
    }
    return false;
  }

  TReports fReports;
  std::unique_ptr<THostSession> fSession;
  std::string fLimit;
};

TEST_F(SessionTest, FirstCallStartsTheServiceThenRefreshesInOrder) {
  THostSession& session = Start(FirstCall());
  // At the pairing step the account steps have not run yet.
  bool keptAtPairing = false;
  session.SubscribePairing([&](const THostSession::TPairingEvent& aEvent) {
    if (aEvent.state == THostSession::TPairingState::Built) keptAtPairing = OldGrantKept();
  });
  db().exec("SET GLOBAL log_output = 'TABLE'; TRUNCATE TABLE mysql.general_log");
  db().exec("SET GLOBAL general_log = 1");

  session.Call("3", "17");

  db().exec("SET GLOBAL general_log = 0");
  std::vector<std::string> expected = {"*** служебная информация ***",
                                       std::string("Версия компонента: ") + trivodesk::kVersionText,
                                       "***", "сокет сервер запущен"};
  for (const std::string& line : InformationBlock(db().params().host, "3", "17")) {
    expected.push_back(line);
  }
  expected.push_back("pairing Building");
  expected.push_back("pairing Built " + Payload("3", "17"));
  EXPECT_EQ(fReports.Take(), expected);
  EXPECT_TRUE(keptAtPairing);

  // The server check's proof of the rights first (its form of the limit's statement that changes
  // nothing), then drop, create with its grants, the look-up of the phones' column (there already),
  // then the connection limit, in this order.
  std::vector<std::string> sent;
  for (const std::string& s : db().rows(
           "SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log WHERE command_type = "
           "'Query' AND user_host LIKE 'trivo_session[%'")) {
    if (s.find("waiterUser") != std::string::npos || s.find("waiter_guid") != std::string::npos ||
        s.find("max_connections") != std::string::npos) {
      sent.push_back(s);
    }
  }
  db().exec("TRUNCATE TABLE mysql.general_log");
  ASSERT_GE(sent.size(), 31u);
  EXPECT_EQ(sent[0], "SET GLOBAL max_connections = @@GLOBAL.max_connections");
  EXPECT_EQ(sent[1], "SELECT EXISTS(SELECT 1 FROM mysql.user WHERE user = 'waiterUser')");
  EXPECT_EQ(sent[2], "SELECT host FROM mysql.user WHERE user = 'waiterUser'");
  EXPECT_EQ(sent[3], "REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'waiterUser'@'%'");
  EXPECT_EQ(sent[4], "DROP USER 'waiterUser'@'%'");
  EXPECT_EQ(sent[5], "drop user if exists 'waiterUser'@'%'");
  EXPECT_EQ(sent[6].rfind("CREATE USER 'waiterUser'@'%' IDENTIFIED BY '", 0), 0u);
  for (std::size_t i = 7; i + 2 < sent.size(); ++i) EXPECT_EQ(sent[i].rfind("GRANT ", 0), 0u);
  EXPECT_EQ(sent[sent.size() - 2],
            "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
            "table_name = 'd_order' AND column_name = 'waiter_guid'");
  EXPECT_EQ(sent.back(), "set global max_connections = 600");

  EXPECT_FALSE(OldGrantKept());
  EXPECT_EQ(db().scalar("SELECT @@global.max_connections"), "600");
  EXPECT_TRUE(session.Started());
  ASSERT_NE(session.DataModule(), nullptr);
  EXPECT_TRUE(session.DataModule()->HttpActive());
  EXPECT_EQ(session.PairingPayload(), Payload("3", "17"));
  const TQrMatrix code = EncodePairingSymbol(Payload("3", "17"));
  ASSERT_EQ(session.PairingCode().size(), code.size());
  for (int r = 0; r < code.size(); ++r) {
    for (int c = 0; c < code.size(); ++c) {
      ASSERT_EQ(session.PairingCode().isDark(c, r), code.isDark(c, r)) << c << "," << r;
    }
  }
  // The service core reads the parameters from the session.
  const THostParams read = CurrentHostParams();
  EXPECT_EQ(read.Fhost, db().params().host);
  EXPECT_EQ(read.FDBName, db().name());
  EXPECT_EQ(read.fWpId, "3");
  EXPECT_EQ(read.fEmpId, "17");
}

TEST_F(SessionTest, LaterCallsTakeOnlyTheIdsAndRestartNothing) {
  THostSession& session = Start(FirstCall());
  session.Call("3", "17");
  fReports.Take();
  const auto port = session.DataModule()->HttpPort();
  const std::string host = db().params().host;

  // A new employee: the information block and a new code; no version block, no server again.
  db().exec("GRANT INSERT ON `" + db().name() + "`.s_items TO 'waiterUser'@'%'");
  session.Call("4", "18");
  std::vector<std::string> expected = InformationBlock(host, "4", "18");
  expected.push_back("pairing Building");
  expected.push_back("pairing Built " + Payload("4", "18"));
  EXPECT_EQ(fReports.Take(), expected);
  EXPECT_EQ(session.DataModule()->HttpPort(), port);
  EXPECT_FALSE(OldGrantKept()) << "the account was not made again";
  EXPECT_EQ(session.current().fEmpId, "18");
  EXPECT_EQ(session.current().Fhost, host);

  // No workplace: one error line, the status text instead of a code; the previous code stays and
  // the account is still made again.
  db().exec("GRANT INSERT ON `" + db().name() + "`.s_items TO 'waiterUser'@'%'");
  session.Call("", "19");
  const std::vector<std::string> events = fReports.Take();
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6),
            InformationBlock(host, "", "19"));
  EXPECT_EQ(events[6], "pairing Building");
  EXPECT_EQ(events[7].rfind("error ", 0), 0u) << events[7];
  EXPECT_TRUE(events[7].ends_with(kErrorTail)) << events[7];
  EXPECT_EQ(events[8], "pairing Failed Нет информации о данном рабочем месте");
  EXPECT_EQ(session.PairingPayload(), Payload("4", "18"));
  EXPECT_FALSE(OldGrantKept());
}

// The host's account with exactly the rights the README lists: the whole start-up runs without
// an error line, and it drops the phones' account left at another host.
TEST_F(SessionTest, TheReadmesRightsAreEnoughForTheWholeStartUp) {
  const std::string account = "'trivo_readme'@'%'";
  db().exec("DROP USER IF EXISTS " + account + "; CREATE USER " + account +
            " IDENTIFIED BY 'readme-pw'; CREATE USER 'waiterUser'@'10.9.9.%' IDENTIFIED BY 'old'");
  for (const std::string& grant : hosttest::ReadmeRights(account, db().name())) db().exec(grant);
  db().exec("ALTER TABLE d_order DROP COLUMN IF EXISTS waiter_guid");
  THostParams first = FirstCall();
  first.FUserName = "trivo_readme";
  first.FUserPass = "readme-pw";
  THostSession& session = Start(first);

  session.Call("3", "17");

  for (const std::string& e : fReports.Take())
    EXPECT_EQ(e.rfind("error ", 0), std::string::npos) << e;
  EXPECT_EQ(db().rows("SELECT host FROM mysql.user WHERE user = 'waiterUser'"),
            std::vector<std::string>{"%"});
  EXPECT_FALSE(OldGrantKept());
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                        "DATABASE() AND table_name = 'd_order' AND column_name = 'waiter_guid'"),
            "1");
  EXPECT_EQ(db().scalar("SELECT @@global.max_connections"), "600");
  fSession.reset();
  db().exec("DROP USER IF EXISTS " + account);
}

// A WaiterAccountHost that keeps this workstation out refuses the server check's login as the
// phones' account, as it should: that refusal is no fact about the database, so the status page's
// database line does not show it.
TEST_F(SessionTest, ANarrowedWaiterHostLeavesTheDatabaseLineAlone) {
  platform::DeploymentSettings settings = platform::DeploymentSettings::current();
  settings.waiterAccountHost = "192.0.2.%";
  platform::DeploymentSettings::setCurrent(settings);
  THostSession& session = Start(FirstCall());
  const auto before = platform::db::reachability().snapshot();

  session.Call("3", "17");

  EXPECT_EQ(db().rows("SELECT host FROM mysql.user WHERE user = 'waiterUser'"),
            std::vector<std::string>{"192.0.2.%"});
  for (const std::string& e : fReports.Take())
    EXPECT_EQ(e.rfind("error ", 0), std::string::npos) << e;
  const TStatusFacts facts = session.StatusFacts();
  EXPECT_EQ(facts.databaseErrorAt, before.lastFailureAt);
  EXPECT_EQ(facts.databaseError, before.failure);
  EXPECT_GT(facts.databaseContactAt, 0);
  fSession.reset();
  db().exec("DROP USER IF EXISTS 'waiterUser'@'192.0.2.%'");
}

TEST_F(SessionTest, UnusablePortIsAConnectionErrorLineAndNoAccountWork) {
  THostSession& session = Start(FirstCall("33o6"));
  session.Call("3", "17");
  int connectLines = 0;
  for (const std::string& e : fReports.Take()) {
    if (e.find("во время операции: Подключение к БД Kestrava; возникла ошибка: Недопустимый порт "
               "сервера БД: 33o6") != std::string::npos) {
      ++connectLines;
    }
  }
  EXPECT_EQ(connectLines, 2);  // the drop and the create each try once
  EXPECT_TRUE(OldGrantKept());
}

// The poller's first cycle comes right after the host has configured its connection: a line
// that is ready at start-up is queued at once, and the log file holds no failed cycle.
TEST_F(SessionTest, ANormalStartPollsAtOnceAndLogsNoPollerError) {
  notifytest::LogCapture log;
  db().exec(
      "INSERT INTO c_base (key_name, key_value) VALUES ('idap', '1');"
      "INSERT INTO s_automated_point (id, name) VALUES (1, 'Зал');"
      "INSERT INTO d_changes (id, idautomated_point, closed) VALUES (10, 1, 0);"
      "INSERT INTO d_order (id, idout, creationdt, changeid, employeeid, objectid, totalsum,"
      " idautomated_point, closed, printed) VALUES (1, '12', NOW(), 10, 5, 0, 10, 1, 0, 0);"
      "INSERT INTO t_order (id, orderid, itemid, coocked) VALUES (4242, 1, 0, 2)");
  THostSession& session = Start(FirstCall());
  session.Call("3", "17");
  const auto ready = std::chrono::steady_clock::now();
  const bool queued = [] {
    for (int i = 0; i < 100; ++i) {
      if (mtShowOrder().Locate(4242)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }();
  ASSERT_TRUE(queued) << "no cycle within a second of the start";
  EXPECT_LT(std::chrono::steady_clock::now() - ready, std::chrono::milliseconds(500));
  fSession.reset();  // the poller stops; nothing more is written
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.rfind("Ошибка при получении уведомлений", 0), std::string::npos) << line;
  }
}

TEST(HostPortTest, OnlyADecimalPortFromOneTo65535) {
  struct Case {
    const char* text;
    unsigned port;  // 0: refused
  };
  for (const Case& k :
       {Case{"3306", 3306}, Case{"1", 1}, Case{"65535", 65535}, Case{"0", 0}, Case{"65536", 0},
        Case{"33o6", 0}, Case{" 3306", 0}, Case{"-1", 0}, Case{"4294967299", 0}}) {
    SCOPED_TRACE(k.text);
    if (k.port != 0) {
      EXPECT_EQ(ParseHostPort(k.text), k.port);
      continue;
    }
    try {
      ParseHostPort(k.text);
      ADD_FAILURE() << "accepted";
    } catch (const platform::db::DbError&) {
      ADD_FAILURE() << "a database error";
    } catch (const THostParamError& e) {
      EXPECT_EQ(e.what(), std::string("Недопустимый порт сервера БД: ") + k.text);
      EXPECT_EQ(e.param(), "FPort");
    }
  }
}

}  // namespace
