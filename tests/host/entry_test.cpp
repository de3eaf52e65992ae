// The exported entry in this process, against the real server: a map without a key starts
// nothing; the first call starts the service without showing the window; later calls take only
// the ids, rebuild the code and re-provision; a call with show set shows the same window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "data/Classes.MySql.Query.h"
#include "host/TrivoDeskExport.h"
#include "host/uDM.h"
#include "host/uQrCode.h"
#include "platform/DeploymentSettings.h"
#include "support/DbTestEnv.h"
#include "support/HttpClient.h"

namespace {

struct TParams {
  std::vector<std::string> values;  // keys 0..7
  std::vector<int> omit;

  std::vector<TrivoDeskParam> pairs() const {
    std::vector<TrivoDeskParam> list;
    for (int key = 0; key < static_cast<int>(values.size()); ++key) {
      bool skip = false;
      for (int o : omit) skip = skip || o == key;
      if (!skip) list.push_back({key, values[key].c_str()});
    }
    return list;
  }
};

class EntryTest : public testsupport::PosDbTest {
 protected:
  TParams ParamsFor(const std::string& aWpId, const std::string& aEmpId) {
    const auto& server = db().params();
    return TParams{{server.host, server.database, std::to_string(server.port), server.user,
                    server.password, "/tmp", aWpId, aEmpId},
                   {}};
  }

  int Call(const TParams& aParams, bool aShow, std::string* aError = nullptr) {
    const auto pairs = aParams.pairs();
    char error[256] = "untouched";
    const int result =
        ShowTrivoDesk(pairs.data(), pairs.size(), aShow ? 1 : 0, error, sizeof error);
    if (aError) *aError = error;
    return result;
  }

  std::vector<std::string> Grants() { return db().rows("SHOW GRANTS FOR 'waiterUser'@'%'"); }

  static QStringList LinesAfter(const QStringList& aLines, qsizetype aFrom) {
    return aLines.mid(aFrom);
  }
};

bool HasGrant(const std::vector<std::string>& aGrants, const std::string& aText) {
  for (const std::string& g : aGrants) {
    if (g.find(aText) != std::string::npos) return true;
  }
  return false;
}

TEST_F(EntryTest, StartUpAndLaterCalls) {
  platform::DeploymentSettings settings;
  settings.waiterAccountPassword = "demo-waiter-14";
  settings.httpPort = 0;  // any free port
  settings.socketPort = 0;
  platform::DeploymentSettings::setCurrent(settings);
  const std::string originalLimit = db().scalar("SELECT @@global.max_connections");
  db().exec(
      "DROP USER IF EXISTS 'waiterUser'@'%';"
      "CREATE USER 'waiterUser'@'%' IDENTIFIED BY 'old';"
      "GRANT INSERT ON `" +
      db().name() +
      "`.s_items TO 'waiterUser'@'%';"
      "ALTER TABLE d_order DROP COLUMN IF EXISTS waiter_guid;"
      "SET GLOBAL max_connections = 1000");

  // A map without key 0 fails with the map's error, and nothing is started.
  {
    TParams params = ParamsFor("3", "17");
    params.omit = {0};
    std::string error;
    EXPECT_EQ(Call(params, false, &error), TRIVODESK_ITEM_NOT_FOUND);
    EXPECT_EQ(error, "Item not found (key 0)");
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(TfrmQrCode::Instance(), nullptr);
    EXPECT_EQ(TDM::Instance(), nullptr);
    EXPECT_TRUE(HasGrant(Grants(), "GRANT INSERT ON"));
    char small[5];
    const auto pairs = params.pairs();
    EXPECT_EQ(ShowTrivoDesk(pairs.data(), pairs.size(), 0, small, sizeof small),
              TRIVODESK_ITEM_NOT_FOUND);
    EXPECT_STREQ(small, "Item");
    EXPECT_EQ(ShowTrivoDesk(nullptr, 3, 0, nullptr, 0), TRIVODESK_INVALID_ARGUMENT);
    EXPECT_EQ(TfrmQrCode::Instance(), nullptr);
  }

  // The first call, not shown: the whole service runs.
  std::string error;
  ASSERT_EQ(Call(ParamsFor("3", "17"), false, &error), TRIVODESK_OK) << error;
  EXPECT_EQ(error, "");
  TfrmQrCode* window = TfrmQrCode::Instance();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isHidden());
  TDM* dm = TDM::Instance();
  ASSERT_NE(dm, nullptr);
  ASSERT_TRUE(dm->HttpActive());
  const auto port = dm->HttpPort();
  const httptest::Reply answer =
      httptest::get(port, "/datasnap/rest/TServerWaiterClass/TestConnect");
  EXPECT_EQ(answer.status, 200) << answer.error;
  EXPECT_EQ(answer.body, R"({"result":[true]})");

  const auto grants = Grants();
  EXPECT_FALSE(HasGrant(grants, "GRANT INSERT ON")) << "the old account's extra grant survived";
  EXPECT_TRUE(HasGrant(grants, "GRANT SELECT ON `" + db().name() + "`.`s_employee`"));
  EXPECT_EQ(db().scalar("SELECT @@global.max_connections"), "600");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                        "DATABASE() AND table_name = 'd_order' AND column_name = 'waiter_guid'"),
            "1");

  // The poller reports its start-up broadcast from its own thread, at any place in the log.
  QStringList lines = window->LogLines();
  lines.removeIf([](const QString& aLine) { return aLine.startsWith("Отправляю: "); });
  ASSERT_GE(lines.size(), 10);
  EXPECT_EQ(lines[0], "*** служебная информация ***");
  EXPECT_EQ(lines[2], "***");
  EXPECT_EQ(lines[3], "сокет сервер запущен");
  EXPECT_EQ(lines[4], "*** служебная информация ***");
  EXPECT_EQ(lines[6], QString::fromStdString("IP сервера БД: " + db().params().host + ";"));
  EXPECT_EQ(lines[7], "ID рабочего места: 3;");
  EXPECT_EQ(lines[8], "IdEmp: 17");
  EXPECT_EQ(lines[9], "***");
  EXPECT_EQ(lines.filter("во время операции").size(), 0) << lines.join("\n").toStdString();
  const QImage firstCode = window->QRCodeBitmap();
  EXPECT_FALSE(firstCode.isNull());

  // A later call with other database parameters: only the ids are taken; the account is made
  // again (the extra grant given meanwhile is gone) and the code carries the new ids.
  db().exec("GRANT INSERT ON `" + db().name() + "`.s_items TO 'waiterUser'@'%'");
  TParams other{{"192.0.2.250", "otherdb", "1", "nobody", "nothing", "/other", "4", "18"}, {}};
  const qsizetype before = lines.size();
  ASSERT_EQ(Call(other, false, &error), TRIVODESK_OK) << error;
  EXPECT_EQ(TfrmQrCode::Instance(), window);
  EXPECT_EQ(TDM::Instance(), dm);
  EXPECT_EQ(dm->HttpPort(), port);
  for (int n = 1; n <= 20; ++n) {
    EXPECT_EQ(dm->con(n).params().host, db().params().host);
    EXPECT_EQ(dm->con(n).params().database, db().name());
  }
  EXPECT_EQ(dm->ConPush.params().database, db().name());
  lines = window->LogLines();
  const QStringList added = lines.mid(before);
  EXPECT_EQ(added.filter("IP сервера БД: ").join(""),
            QString::fromStdString("IP сервера БД: " + db().params().host + ";"));
  EXPECT_TRUE(added.contains("ID рабочего места: 4;"));
  EXPECT_TRUE(added.contains("IdEmp: 18"));
  EXPECT_EQ(added.filter("во время операции").size(), 0) << added.join("\n").toStdString();
  EXPECT_NE(window->QRCodeBitmap(), firstCode);
  EXPECT_FALSE(HasGrant(Grants(), "GRANT INSERT ON"));
  EXPECT_EQ(window->Session().current().FDBName, db().name());
  EXPECT_EQ(window->Session().current().fTempPath, "/tmp");

  // With show set the same window is shown modally; closing it returns to the host.
  bool shown = false;
  QTimer::singleShot(100, window, [&] {
    shown = window->isVisible();
    window->close();
  });
  ASSERT_EQ(Call(ParamsFor("3", "17"), true, &error), TRIVODESK_OK) << error;
  EXPECT_TRUE(shown);
  EXPECT_TRUE(window->isHidden());
  EXPECT_EQ(window->QRCodeBitmap(), firstCode);
  EXPECT_TRUE(dm->HttpActive());

  // A database that lacks a table of the POS: the start-up says which, and what to do.
  db().exec("DROP TABLE t_waiter_devices");
  const qsizetype beforeCheck = window->LogLines().size();
  ASSERT_EQ(Call(ParamsFor("3", "17"), false, &error), TRIVODESK_OK) << error;
  const QStringList errors = window->LogLines().mid(beforeCheck).filter("во время операции");
  ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
  EXPECT_TRUE(errors[0].contains(
      "во время операции: Проверка сервера БД; возникла ошибка: В базе "
      "данных " +
      QString::fromStdString(db().name()) + " нет таблиц POS: t_waiter_devices. Что сделать: "))
      << errors[0].toStdString();

  db().exec("SET GLOBAL max_connections = " + originalLimit);
}

}  // namespace
