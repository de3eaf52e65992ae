// The data module's start of the servers: a port that cannot be opened is one error line, the
// other servers still start, and the socket server's start is reported only when it listens.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "host/HostTexts.h"
#include "host/uDM.h"
#include "platform/DeploymentSettings.h"

namespace {

// Each test makes its settings current, then builds a TDM in an inner block and starts it with
// callbacks that append to a TReports. The counts are taken after that block, when the TDM is
// already destroyed, so lines from its shutdown are counted too. TReports is declared outside the
// block because the callbacks keep a reference to it, and its mutex lets them append from
// different threads.
struct TReports {
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<std::string> operations;
};

struct TStartCase {
  const char* name;
  bool socketPortBusy;
  bool startReported;
};

TEST(DataModuleTest, SocketServerStartIsReportedOnlyWhenItListens) {
  for (const TStartCase& k :
       {TStartCase{"free port", false, true}, TStartCase{"port in use", true, false}}) {
    SCOPED_TRACE(k.name);
    // Listens in both cases, but only the busy case uses its port; it lives to the end of the
    // pass, so the port stays taken during the whole start.
    hosttest::TListeningPort busy;
    platform::DeploymentSettings settings;
    settings.httpPort = 0;  // any free port
    settings.socketPort = k.socketPortBusy ? busy.port() : 0;
    platform::DeploymentSettings::setCurrent(settings);

    TReports reports;
    {
      TDM dm;
      dm.startSocketServer(
          [&reports](const std::string& aLine) {
            std::lock_guard guard(reports.lock);
            reports.lines.push_back(aLine);
          },
          [&reports](const std::string& aOperation, const std::string&) {
            std::lock_guard guard(reports.lock);
            reports.operations.push_back(aOperation);
          });
      EXPECT_EQ(dm.IdTCPServer.Active(), !k.socketPortBusy);
      // Expected in both cases: a socket port in use must not hold back the HTTP server or the
      // notification thread.
      EXPECT_TRUE(dm.HttpActive());
      EXPECT_TRUE(dm.fNotificationThread != nullptr);
    }
    std::lock_guard guard(reports.lock);
    int started = 0;
    for (const std::string& l : reports.lines) started += l == host_texts::kSocketServerStarted;
    EXPECT_EQ(started, k.startReported ? 1 : 0);
    int socketErrors = 0;
    for (const std::string& op : reports.operations) {
      // rfind from position 0 is a prefix test, so text after the operation's name does not
      // matter.
      socketErrors += op.rfind(host_texts::kOpStartSocket, 0) == 0;
    }
    EXPECT_EQ(socketErrors, k.socketPortBusy ? 1 : 0);
    // Together with the count above, this shows that the socket error is the only one: 1 of 1 when
    // busy, 0 of 0 when free.
    EXPECT_EQ(reports.operations.size(), k.socketPortBusy ? 1u : 0u);
  }
}

}  // namespace

namespace {

// Both push ways configured: the service account is used, and the window's log says so once.
TEST(DataModuleTest, BothPushWaysSetAreReportedOnceAtTheStart) {
  // The pass with the key file alone is the control: it must give 0 notices, which ties the notice
  // to having both settings.
  for (const bool both : {true, false}) {
    SCOPED_TRACE(both ? "key file and server key" : "key file only");
    platform::DeploymentSettings settings;
    settings.httpPort = 0;
    settings.socketPort = 0;
    settings.pushServiceAccountFile = "/nonexistent/push-service-account.json";
    if (both) settings.pushServerKey = "AAAAx1y2z3w:APA91bSecretServerKey";
    platform::DeploymentSettings::setCurrent(settings);
    TReports reports;
    {
      TDM dm;
      dm.startSocketServer([&reports](const std::string& aLine) {
        std::lock_guard guard(reports.lock);
        reports.lines.push_back(aLine);
      });
    }
    std::lock_guard guard(reports.lock);
    int notices = 0;
    for (const std::string& l : reports.lines) {
      notices += l.find("PushServiceAccountFile") != std::string::npos;
      // Checked on every line, not just the notice: no part of the log may show the server key.
      EXPECT_EQ(l.find("SecretServerKey"), std::string::npos) << l;
    }
    EXPECT_EQ(notices, both ? 1 : 0);
  }
}

}  // namespace
