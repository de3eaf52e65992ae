// The queue's server methods and the local-notification setting against the real database:
// GetMessage's view per waiter and id with its keys in order, the setting in every entry, the
// regional total, a database failure inside GetMessage; GetLocalNotification,
// GetOrderStatusReady, and the catalogue entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NotifyDbFixture.h"
#include "api/RequestContext.h"
#include "data/Classes.MySql.Query.h"
#include "notify/Catalogue.h"
#include "notify/LocalNotification.h"
#include "notify/ShowOrderTable.h"
#include "notify/utils.h"
#include "platform/Regional.h"

using notifytest::NotifyDbTest;

namespace {

// GetMessage's answer as the phone parses it.
TJSONObject Answer(const TWireObject& aAnswer) { return TJSONObject::parse(aAnswer.text); }

// The default sum 1234.5 is exact in binary and has a fraction, so its text shows the decimal
// separator without any rounding.
TMessageNotification Line(int idTOrder, int empId, double sum = 1234.5) {
  TMessageNotification m;
  m.idTOrder = idTOrder;
  m.EmpId = empId;
  m.msgTable = "Стол 1 (счет 12)";
  m.msgItems = "готово блюдо: Суп";
  m.TotalSum = sum;
  return m;
}

// Reads each id as a string: a numeric id or a missing "Message" throws and fails the calling test
// instead of giving an empty list.
std::vector<std::string> Ids(const TJSONObject& answer) {
  std::vector<std::string> ids;
  for (const auto& m : answer.at("Message")) ids.push_back(m.at("id").get<std::string>());
  return ids;
}

// Points the ring at a port where nobody listens, for the life of the object.
class DatabaseDown {
 public:
  // Keeps its own copy of the good parameters before the ring is changed, so restoring them does
  // not depend on the caller's object. Only the port differs in the bad set.
  explicit DatabaseDown(const platform::db::ConnectionParams& good) : good_(good) {
    platform::db::ConnectionParams bad = good;
    bad.port = 1;
    TConnectionRing::instance().configure(bad);
  }
  // Runs also when a failed assertion or an exception leaves the block; without it, later tests in
  // this process would inherit the dead port.
  ~DatabaseDown() { TConnectionRing::instance().configure(good_); }

 private:
  platform::db::ConnectionParams good_;
};

class QueueMethodsTest : public NotifyDbTest {
 protected:
  TNotifyMethods& server = TheNotifyMethods();
};

TEST_F(QueueMethodsTest, AnEmptyQueueGivesAnEmptyMessageList) {
  for (auto [emp, id] : std::vector<std::pair<int, int>>{{0, 0}, {5, 0}, {-1, -1}, {5, 100}}) {
    // The whole text is compared, so an extra key such as "Error" would fail too. An id past the
    // end (5, 100) is an ordinary empty answer.
    EXPECT_EQ(Answer(server.GetMessage(emp, id)).dump(), R"({"Message":[]})");
  }
}

TEST_F(QueueMethodsTest, EachWaiterSeesTheirEntriesAfterTheGivenId) {
  mtShowOrder().Append(Line(101, 5));
  mtShowOrder().Append(Line(102, 7));
  mtShowOrder().Append(Line(103, 5));
  struct Case {
    int empId, id;
    std::vector<std::string> ids;
  };
  // Ids are numbered across all waiters, so waiter 5 has 1 and 3 while 2 belongs to waiter 7. The
  // given id is exclusive: after 1 only 3 is left, after 3 nothing.
  for (const Case& c : std::vector<Case>{
           {5, 0, {"1", "3"}}, {5, 1, {"3"}}, {5, 3, {}}, {7, 0, {"2"}}, {8, 0, {}}}) {
    SCOPED_TRACE("GetMessage(" + std::to_string(c.empId) + ", " + std::to_string(c.id) + ")");
    EXPECT_EQ(Ids(Answer(server.GetMessage(c.empId, c.id))), c.ids);
  }
}

TEST_F(QueueMethodsTest, AnEntryHasItsKeysInOrderAndTheRegionalTotal) {
  mtShowOrder().Append(Line(101, 5, 1234.5));
  const char sep = platform::Regional::current().decimalSeparator();
  // The comma is demanded only when LC_ALL names a Russian locale; elsewhere the expected total
  // follows whatever separator is current. The null check matters because a std::string cannot be
  // built from a null pointer.
  if (std::string(std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "").rfind("ru_RU", 0) == 0) {
    EXPECT_EQ(sep, ',');
  }
  // No thousands separator is expected: 1234.5 becomes "1234,5" or "1234.5".
  const std::string total = std::string("1234") + sep + "5";
  // Ids, the waiter and the total are quoted strings, while the setting is a bare boolean;
  // changing either form changes what the phone parses.
  const std::string expected =
      R"j({"Message":[{"id":"1","LocalNotification":true,"idOrder":"101","EmpId":"5",)j"
      R"j("msgTable":"Стол 1 (счет 12)","msgItems":"готово блюдо: Суп","totalsum":")j" +
      total + R"j("}]})j";
  EXPECT_EQ(Answer(server.GetMessage(5, 0)).dump(), expected);
}

TEST_F(QueueMethodsTest, EveryEntryCarriesTheSetting) {
  mtShowOrder().Append(Line(101, 5));
  mtShowOrder().Append(Line(102, 5));
  struct Case {
    std::string flag;
    bool local;
  };
  // Of these values, an empty flag and "1" switch the setting on; "2" is off, so the rule is not
  // "anything but zero".
  for (const Case& c : std::vector<Case>{{"", true}, {"1", true}, {"0", false}, {"2", false}}) {
    SCOPED_TRACE("flag '" + c.flag + "'");
    SetFlag(c.flag);
    // Kept in a variable because the loop below iterates over a reference into it; a temporary
    // answer could be gone before the first entry is read.
    const TJSONObject answer = Answer(server.GetMessage(5, 0));
    // Stops here on a wrong count, since the loop would pass without checking anything on an empty
    // list.
    ASSERT_EQ(answer.at("Message").size(), 2u);
    for (const auto& m : answer.at("Message")) {
      EXPECT_TRUE(m.at("LocalNotification").is_boolean());
      EXPECT_EQ(m.at("LocalNotification").get<bool>(), c.local);
    }
    EXPECT_EQ(server.GetLocalNotification(), c.local);
    EXPECT_EQ(isLocalNotification(), c.local);
  }
}

TEST_F(QueueMethodsTest, SetLocalNotificationStoresOneOrZero) {
  setLocalNotification(false);
  // Reads the stored row itself, so a setter and getter that agreed on some other value would
  // still be caught.
  EXPECT_EQ(
      db().scalar("SELECT key_value FROM c_base WHERE key_name = 'waiter_local_notification'"),
      "0");
  EXPECT_FALSE(isLocalNotification());
  setLocalNotification(true);
  EXPECT_EQ(
      db().scalar("SELECT key_value FROM c_base WHERE key_name = 'waiter_local_notification'"),
      "1");
  EXPECT_TRUE(isLocalNotification());
}

TEST_F(QueueMethodsTest, ADatabaseFailureInGetMessageIsReturnedAndLogged) {
  mtShowOrder().Append(Line(101, 5));
  // Declared outside the block so that the answer outlives the outage and is examined with the
  // database back.
  TJSONObject answer;
  {
    DatabaseDown down(db().params());
    answer = Answer(server.GetMessage(5, 0));
    EXPECT_ANY_THROW(server.GetLocalNotification());  // goes on to the frame
  }
  ASSERT_TRUE(answer.contains("Error"));
  EXPECT_EQ(answer.begin().key(), "Error");
  // "Message" stays present as an empty array beside "Error", so a reader of the list finds it on
  // failure as well.
  EXPECT_EQ(answer.at("Message"), TJSONObject::array());
  const auto lines = log->lines();
  // Two calls failed but one line is logged: GetMessage reports its own failure, while the
  // exception from GetLocalNotification leaves without a log line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Ошибка При получении списка помещений " + answer.at("Error").get<std::string>());
  // The database is back: the same call answers normally.
  EXPECT_EQ(Ids(Answer(server.GetMessage(5, 0))), (std::vector<std::string>{"1"}));
}

TEST_F(QueueMethodsTest, GetOrderStatusReadyIsEmptyAndClosesTheSession) {
  SeedPoint();
  // The second pass adds a line for the waiter and still expects an empty answer, so the result
  // does not depend on the queue of ready dishes.
  for (bool withReadyLine : {false, true}) {
    SCOPED_TRACE(withReadyLine ? "a ready line" : "no ready line");
    if (withReadyLine) {
      AddOrder(1);
      AddLine(101, 1, 1, 2);
    }
    TRequestContext::Scope scope;
    EXPECT_EQ(server.GetOrderStatusReady(5), "");
    EXPECT_TRUE(scope.context().closeSession());
  }
  EXPECT_TRUE(log->lines().empty());

  TRequestContext::Scope scope;
  std::string answer;
  {
    DatabaseDown down(db().params());
    answer = server.GetOrderStatusReady(5);
  }
  // rfind with position 0 is a prefix test. Unlike GetMessage, this method puts the failure in
  // plain text, not in JSON.
  EXPECT_EQ(answer.rfind("Ошибка: ", 0), 0u) << answer;
  EXPECT_TRUE(scope.context().closeSession());
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 1u);
  // Both size() and substr() count bytes, so the Cyrillic prefix is removed whole and the rest
  // must equal the logged error text.
  EXPECT_EQ(lines[0], "Ошибка при получении информации о статусе заказа " +
                          answer.substr(std::string("Ошибка: ").size()));
}

TEST(NotifyCatalogueTest, TheFourMethodsWithTheirArguments) {
  TMethodList list;
  AppendNotifyMethods(list);
  std::vector<std::pair<std::string, std::vector<TArgKind>>> got;
  for (const auto& m : list) got.emplace_back(m.name, m.args);
  using K = TArgKind;
  using Entry = std::pair<std::string, std::vector<TArgKind>>;
  // The comparison covers order, count and argument kinds, so adding, removing or reordering a
  // catalogue entry means updating this list.
  const std::vector<Entry> expected = {{"GetOrderStatusReady", {K::Integer}},
                                       {"GetMessage", {K::Integer, K::Integer}},
                                       {"GetLocalNotification", {}},
                                       {"SetToken", {K::String, K::String, K::String, K::String}}};
  EXPECT_EQ(got, expected);
}

}  // namespace
