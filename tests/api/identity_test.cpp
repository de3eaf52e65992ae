// Connection, identity and point methods against the real POS database, called directly and
// through the REST frame (which shows their session marks).

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "api/MethodCatalogue.h"
#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "data/HostParams.h"
#include "platform/DeploymentSettings.h"
#include "support/DbTestEnv.h"
#include "support/LogReading.h"

namespace {

using platform::http::Request;
using platform::http::Response;

class ThrowingHostParams : public IHostParams {
 public:
  THostParams current() const override { throw std::runtime_error("параметры недоступны"); }
};

class IdentityTest : public testsupport::PosDbTest {
 protected:
  static void SetUpTestSuite() {
    PosDbTest::SetUpTestSuite();
    sLogRoot = std::filesystem::temp_directory_path() /
               ("trivo-identity-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(sLogRoot / "Kestrova_logs");
    ::setenv("XDG_DOWNLOAD_DIR", sLogRoot.string().c_str(), 1);

    THostParams host;
    host.Fhost = "192.168.1.20";
    host.FDBName = "kestrova";
    host.FPort = " 03306x";  // handed on exactly as the host passed it
    sHost = new TFixedHostParams(host);
    SetHostParamsSource(sHost);
    platform::DeploymentSettings settings;
    settings.waiterAccountPassword = "Xy7#kP2!mQ9@zL";
    platform::DeploymentSettings::setCurrent(settings);

    TMethodList methods;
    AppendApiMethods(methods);
    sCatalogue = new TMethodCatalogue(std::move(methods));
    sWeb = new TDMWeb(*sCatalogue);
  }
  static void TearDownTestSuite() {
    delete sWeb;
    delete sCatalogue;
    SetHostParamsSource(nullptr);
    delete sHost;
    std::error_code ignored;
    std::filesystem::remove_all(sLogRoot, ignored);
    PosDbTest::TearDownTestSuite();
  }
  void SetUp() override {
    PosDbTest::SetUp();
    std::error_code ignored;
    std::filesystem::remove(LogPath(), ignored);
    db().exec(
        "INSERT INTO s_employee (id, name, password) VALUES (1, 'Анна', '1234'), "
        "(2, 'Борис', 'abcd'), (3, 'Вера', '1234')");
  }

  // sLogRoot/Kestrova_logs/trivoDesk.log on Linux.
  static std::filesystem::path LogPath() { return testsupport::logFilePath(); }
  static std::string LogText() { return testsupport::readLogText(); }

  static Response Get(const std::string& aPath, const std::string& aSession = {}) {
    Request request;
    request.method = "GET";
    request.target =
        aPath.rfind("/", 0) == 0 ? aPath : "/datasnap/rest/TServerWaiterClass/" + aPath;
    if (!aSession.empty()) request.headers.push_back({"Pragma", "dssession=" + aSession});
    return sWeb->HandleRequest(request);
  }
  static std::string SessionOf(const Response& aResponse) {
    const std::string pragma = aResponse.header("Pragma");
    const std::size_t begin = pragma.find('=') + 1;
    return pragma.substr(begin, pragma.find(',') - begin);
  }
  // Whether the call of aPath left its new session closed.
  static bool ClosesSession(const std::string& aPath) {
    const Response r = Get(aPath);
    EXPECT_EQ(r.status, 200) << aPath << ": " << r.body;
    return Get("TestConnect/", SessionOf(r)).status == 403;
  }
  static void DatabaseDown() {
    platform::db::ConnectionParams down;
    down.host = "127.0.0.1";
    down.port = 1;
    down.user = "nobody";
    TConnectionRing::instance().configure(down);
  }
  static void DatabaseBack() { TConnectionRing::instance().configure(db().params()); }

  static std::filesystem::path sLogRoot;
  static TFixedHostParams* sHost;
  static TMethodCatalogue* sCatalogue;
  static TDMWeb* sWeb;
};
std::filesystem::path IdentityTest::sLogRoot;
TFixedHostParams* IdentityTest::sHost = nullptr;
TMethodCatalogue* IdentityTest::sCatalogue = nullptr;
TDMWeb* IdentityTest::sWeb = nullptr;

TEST_F(IdentityTest, GetUserMatchesPasswordAndIdBoundAsText) {
  struct Case {
    const char* pswrd;
    const char* empid;
    const char* json;
  };
  const Case cases[] = {
      {"1234", "1", R"({"id":"1","name":"Анна","password":"1234"})"},
      {"1234", "3", R"({"id":"3","name":"Вера","password":"1234"})"},
      {"abcd", "2", R"({"id":"2","name":"Борис","password":"abcd"})"},
      {"wrong", "1", "{}"},
      {"1234", "2", "{}"},  // a right password, but another employee's
      {"1234", "9", "{}"},
      {"' or '1'='1", "1", "{}"},
      {"1234' -- ", "1", "{}"},
      {"", "", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pswrd) + " / " + c.empid);
    TRequestContext::Scope scope;
    const TJSONObject user = TheServerWaiter().GetUser(c.pswrd, c.empid);
    EXPECT_EQ(user.dump(), TJSONObject::parse(c.json).dump());
    EXPECT_TRUE(scope.context().closeSession());
  }
  // The members in their order, as strings, on the wire.
  const Response r = Get("GetUser/1234/1/");
  EXPECT_EQ(r.body,
            R"({"result":[{"id":"1","name":"\u0410\u043D\u043D\u0430","password":"1234"}]})");
  EXPECT_TRUE(ClosesSession("GetUser/1234/1/"));
  EXPECT_EQ(LogText(), "");
}

TEST_F(IdentityTest, GetUserReportsADatabaseErrorInsideItsObject) {
  DatabaseDown();
  TJSONObject user;
  bool marked = false;
  {
    TRequestContext::Scope scope;
    user = TheServerWaiter().GetUser("1234", "1");
    marked = scope.context().closeSession();
  }
  const Response r = Get("GetUser/1234/1/");
  DatabaseBack();

  EXPECT_TRUE(marked);
  ASSERT_EQ(user.size(), 1u) << user.dump();
  ASSERT_TRUE(user.contains("Error"));
  const std::string message = user["Error"].get<std::string>();
  EXPECT_FALSE(message.empty());
  EXPECT_NE(LogText().find("Ошибка при получении информации о пользователе" + message),
            std::string::npos)
      << LogText();
  EXPECT_EQ(r.status, 200);  // never a failure towards the phone
  EXPECT_EQ(r.body.rfind(R"({"result":[{"Error":")", 0), 0u) << r.body;
  // The connection was given back: the next call works.
  EXPECT_EQ(TheServerWaiter().GetUser("1234", "1").size(), 3u);
}

TEST_F(IdentityTest, GetPointIdIsTheIdapPointOrZero) {
  db().exec("INSERT INTO s_automated_point (id, name) VALUES (7, 'Зал')");
  EXPECT_EQ(TheServerWaiter().GetPointID(), 0);  // no IDAP key
  db().exec("INSERT INTO c_base (key_name, key_value) VALUES ('IDAP', '8')");
  EXPECT_EQ(TheServerWaiter().GetPointID(), 0);  // names no point
  db().exec("UPDATE c_base SET key_name = 'idap', key_value = '7'");
  EXPECT_EQ(TheServerWaiter().GetPointID(), 7);

  // The first two segments without regard to case; the session stays open.
  const Response r = Get("/DataSnap/REST/TServerWaiterClass/GetPointID/");
  EXPECT_EQ(r.body, R"({"result":[7]})");
  EXPECT_EQ(Get("TestConnect/", SessionOf(r)).status, 200);

  // A database error leaves the method: the frame's error reply.
  DatabaseDown();
  const Response failed = Get("GetPointID/");
  DatabaseBack();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.rfind(R"({"error":")", 0), 0u) << failed.body;
}

TEST_F(IdentityTest, CopiedValuesAndTheirSessionMarks) {
  struct Case {
    const char* path;
    const char* body;
    bool closes;
  };
  const Case cases[] = {
      {"GetDBHost/", R"({"result":["192.168.1.20"]})", true},
      {"GetDBName/", R"({"result":["kestrova"]})", true},
      {"GetPort/", R"({"result":[" 03306x"]})", true},
      {"GetUserName/", R"({"result":["waiterUser"]})", true},
      {"GetUserPassword/", R"({"result":["Xy7#kP2!mQ9@zL"]})", true},
      {"GetConnectorVersion/", R"({"result":["1.0.0.0"]})", false},
      {"TestConnect/", R"({"result":[true]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(c.path).body, c.body);
    EXPECT_EQ(ClosesSession(c.path), c.closes);
  }
}

TEST_F(IdentityTest, FailedCopyLogsItsTextAndStillClosesTheSession) {
  ThrowingHostParams broken;
  SetHostParamsSource(&broken);
  struct Case {
    std::string (TServerWaiterClass::*method)();
    const char* log;
  };
  const Case cases[] = {
      {&TServerWaiterClass::GetDBHost, "Ошибка при передачи хоста БД параметры недоступны"},
      {&TServerWaiterClass::GetDBName, "Ошибка при передачи имени БД параметры недоступны"},
      {&TServerWaiterClass::GetPort,
       "Ошибка при получении информации о порте подключения параметры недоступны"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    TRequestContext::Scope scope;
    EXPECT_EQ((TheServerWaiter().*c.method)(), "");
    EXPECT_TRUE(scope.context().closeSession());
    EXPECT_NE(LogText().find(std::string(c.log) + "\r\n"), std::string::npos) << LogText();
  }
  SetHostParamsSource(sHost);
  // The account password is never written to the log.
  EXPECT_EQ(LogText().find("Xy7#kP2!mQ9@zL"), std::string::npos);
}

}  // namespace
