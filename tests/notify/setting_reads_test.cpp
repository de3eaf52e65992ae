// How often the local-notification setting is read, as the database server's general log shows
// it: one read per GetMessage answer whatever the number of its entries (none for an empty one),
// and one per poller cycle whatever the number of new lines it hands on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NotifyDbFixture.h"
#include "data/Classes.MySql.Query.h"
#include "notify/Classes.Notification.h"
#include "notify/ShowOrderTable.h"
#include "notify/utils.h"

using notifytest::NotifyDbTest;

namespace {

// GetMessage's answer as the phone parses it.
TJSONObject Answer(const TWireObject& aAnswer) { return TJSONObject::parse(aAnswer.text); }

class SettingReadsTest : public NotifyDbTest {
 public:
  static void SetUpTestSuite() {
    NotifyDbTest::SetUpTestSuite();
    db().exec("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1");
  }
  static void TearDownTestSuite() {
    db().exec("SET GLOBAL general_log = 0");
    NotifyDbTest::TearDownTestSuite();
  }

 protected:
  // From now on, sessions of this process on the suite's database are new ones, so that the log
  // tells them from every other client of the server.
  void Mark() {
    TConnectionRing::instance().configure(db().params());
    conPush.configure(db().params());
    fSince = db().scalar("SELECT NOW(6)");
  }
  // Statements that read the setting, sent since Mark() by sessions opened on this database.
  int Reads() {
    const std::string since = "'" + fSince + "'";
    return std::stoi(
        db().scalar("SELECT COUNT(*) FROM mysql.general_log q WHERE q.event_time >= " + since +
                    " AND q.command_type IN ('Query', 'Execute')"
                    " AND q.argument LIKE CONCAT('%', 'waiter_local', '_notification', '%')"
                    " AND q.thread_id IN (SELECT c.thread_id FROM mysql.general_log c"
                    " WHERE c.command_type = 'Connect' AND c.event_time >= " +
                    since + " AND c.argument LIKE CONCAT('% on ', DATABASE(), ' %'))"));
  }

  static TMessageNotification Line(int aIdTOrder, int aEmpId) {
    TMessageNotification m;
    m.idTOrder = aIdTOrder;
    m.EmpId = aEmpId;
    m.msgTable = "Стол 1 (счет 12)";
    m.msgItems = "готово блюдо: Суп";
    m.TotalSum = 10;
    return m;
  }

  platform::db::Connection conPush;
  std::string fSince;
};

TEST_F(SettingReadsTest, GetMessageReadsTheSettingOncePerAnswer) {
  SetFlag("0");
  for (int i = 1; i <= 100; ++i) mtShowOrder().Append(Line(1000 + i, i <= 3 ? 7 : 5));
  struct Case {
    int empId, afterId;
    std::size_t entries;
    int reads;
  };
  const Case cases[] = {{5, 0, 97, 1}, {7, 0, 3, 1}, {7, 2, 1, 1}, {7, 3, 0, 0}, {9, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("GetMessage(" + std::to_string(c.empId) + ", " + std::to_string(c.afterId) + ")");
    Mark();
    const TJSONObject answer = Answer(TheNotifyMethods().GetMessage(c.empId, c.afterId));
    ASSERT_EQ(answer.at("Message").size(), c.entries) << answer.dump();
    for (const auto& entry : answer.at("Message")) EXPECT_EQ(entry.at("LocalNotification"), false);
    EXPECT_EQ(Reads(), c.reads);
  }
}

TEST_F(SettingReadsTest, APollerCycleReadsTheSettingOnceForAllItsNewLines) {
  SetFlag("1");
  SeedPoint();
  AddOrder(1);
  for (int line = 101; line <= 140; ++line) AddLine(line, 1, 1 + line % 2, 2);
  TNotificationThread poller(conPush, {});
  poller.fsendMessageThread = [](const std::string&, int) {};
  poller.fFunctSendMessageNotification = [](const TMessageNotification& aLine) {
    return GetTOrderToMemTable(aLine);
  };
  FirstPollDone.store(true);  // a later cycle: the new lines may be pushed
  Mark();
  ASSERT_TRUE(poller.RunCycle());
  EXPECT_EQ(mtShowOrder().RecordCount(), 40u);
  EXPECT_EQ(Reads(), 1);

  Mark();  // nothing new: no push is due, the setting is not needed
  ASSERT_TRUE(poller.RunCycle());
  EXPECT_EQ(Reads(), 0);
  EXPECT_TRUE(push->requests().empty());
  EXPECT_TRUE(log->lines().empty());
}

}  // namespace
