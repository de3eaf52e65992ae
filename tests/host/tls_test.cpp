// DbTls against two real servers: the tests' own server, which has no TLS, and one that
// with_tls_server.sh starts with a certificate it makes itself (its authority in
// TRIVODESK_TLS_DB_CA, its coordinates in TRIVODESK_TLS_DB_{HOST,PORT,USER,PASSWORD}).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "data/Classes.MySql.Query.h"
#include "host/ServerCheck.h"
#include "host/WaiterAccount.h"
#include "host/uDM.h"
#include "platform/Database.h"
#include "platform/DeploymentSettings.h"
#include "support/DbTestEnv.h"
#include "support/TempFolder.h"

using platform::db::Connection;
using platform::db::ConnectionParams;
using platform::db::DbError;
using platform::db::Query;
using platform::db::TlsMode;

namespace {

// Checks database session encryption from both ends: SessionCipher asks the server for its
// Ssl_cipher status, and tlsCipher() gives the connection's own view; an empty value from both
// means a plain session. Env reads an unset variable as empty text, TlsServer turns the wrapper's
// variables into connection parameters, and ConnectError turns a refused open into text that the
// tests search. The first two tests put the TLS mode into the parameters themselves, while the
// last installs it in the process-wide DeploymentSettings before the plug-in's objects connect.
std::string Env(const char* aName) {
  const char* v = std::getenv(aName);
  return v ? v : "";
}

// The TLS server's admin account; fails the test when the wrapper did not start one.
ConnectionParams TlsServer(TlsMode aMode, std::string aCa) {
  ConnectionParams p;
  p.host = Env("TRIVODESK_TLS_DB_HOST");
  p.user = Env("TRIVODESK_TLS_DB_USER");
  p.password = Env("TRIVODESK_TLS_DB_PASSWORD");
  const std::string port = Env("TRIVODESK_TLS_DB_PORT");
  // ADD_FAILURE records the failure without ending the test, so the caller still gets parameters
  // back, with port and TLS mode left unset. Returning here also keeps std::stoul away from an
  // empty port, on which it throws.
  if (p.host.empty() || port.empty() || Env("TRIVODESK_TLS_DB_CA").empty()) {
    ADD_FAILURE() << "run through with_tls_server.sh (TRIVODESK_TLS_DB_* are not set)";
    return p;
  }
  p.port = static_cast<unsigned>(std::stoul(port));
  p.tls = aMode;
  p.tlsCa = std::move(aCa);
  return p;
}

// SHOW STATUS LIKE 'Ssl_cipher' on the session.
std::string SessionCipher(Connection& aConnection) {
  Query q(aConnection);
  q.setSql("SHOW STATUS LIKE 'Ssl_cipher'");
  q.execute();
  // The marker keeps a missing row apart from an empty cipher, which is the valid answer of a
  // plain session.
  return q.recordCount() == 1 ? q.field("Value").asString() : "<no row>";
}

// Empty when the connection opened, so a case expecting a refusal then fails its text search. Only
// DbError is caught; another exception type fails the test by itself.
std::string ConnectError(const ConnectionParams& aParams) {
  Connection c(aParams);
  try {
    c.open();
  } catch (const DbError& e) {
    return e.what();
  }
  return "";
}

bool Contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

TEST(DbTls, ServerWithoutTls) {
  ConnectionParams plain = testsupport::serverParams();

  plain.tls = TlsMode::Required;
  const std::string refused = ConnectError(plain);
  EXPECT_TRUE(Contains(refused, "DbTls=required")) << refused;
  EXPECT_TRUE(Contains(refused, "Включите TLS на сервере БД")) << refused;
  // Needs a non-empty password for the test account: an empty one is found in any text.
  EXPECT_FALSE(Contains(refused, plain.password));

  const auto findings = CheckDatabaseServer(plain);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].fProblem, TServerProblem::Tls);

  plain.tls = TlsMode::Preferred;  // falls back to a plain session
  Connection c(plain);
  c.open();
  EXPECT_EQ(SessionCipher(c), "");
  EXPECT_EQ(c.tlsCipher(), "");
}

TEST(DbTls, ServerWithTls) {
  const std::string ca = Env("TRIVODESK_TLS_DB_CA");
  testsupport::TempFolder dir("tls-ca");
  const std::string missing = dir.string() + "/missing.pem";
  const std::string noCertificate = dir.string() + "/not-a-certificate.pem";
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // case reads it.
  std::ofstream(noCertificate) << "not a certificate\n";
  struct Case {
    const char* name;
    TlsMode mode;
    std::string ca;
    // Read only for the cases that connect; a case with refusal parts never gets that far.
    bool encrypted;
    std::vector<std::string> refusal;  // parts of the error text, none when it connects
  };
  // Preferred encrypts without an authority, while Required without one is refused by the same
  // server.
  const Case cases[] = {
      {"off", TlsMode::Off, "", false, {}},
      {"preferred", TlsMode::Preferred, "", true, {}},
      {"required with the authority", TlsMode::Required, ca, true, {}},
      {"required without an authority",
       TlsMode::Required,
       "",
       false,
       {"DbTls=required", "DbTlsCa"}},
      {"required with another authority",
       TlsMode::Required,
       Env("TRIVODESK_TLS_DB_OTHER_CA"),
       false,
       {"DbTls=required", "DbTlsCa"}},
      // The file itself is named, not the server.
      {"required with an authority file that does not exist",
       TlsMode::Required,
       missing,
       false,
       {"DbTlsCa (" + missing + ") не читается"}},
      {"required with a folder for the authority",
       TlsMode::Required,
       dir.string(),
       false,
       {"DbTlsCa (" + dir.string() + ") — это папка"}},
      {"required with a file that holds no certificate",
       TlsMode::Required,
       noCertificate,
       false,
       {"DbTlsCa (" + noCertificate + ") не содержит сертификата PEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionParams params = TlsServer(c.mode, c.ca);
    if (!c.refusal.empty()) {
      const std::string refused = ConnectError(params);
      for (const std::string& part : c.refusal) EXPECT_TRUE(Contains(refused, part)) << refused;
      continue;
    }
    Connection connection(params);
    ASSERT_NO_THROW(connection.open());
    // For "off" both sides are true (no cipher, not encrypted); for "preferred" both are false.
    EXPECT_EQ(SessionCipher(connection).empty(), !c.encrypted);
    EXPECT_EQ(connection.tlsCipher().empty(), !c.encrypted);
  }
}

// The setting reaches every connection the plug-in makes: the twenty ring connections, ConPush,
// the server check's own sessions.
TEST(DbTls, EveryConnectionOfThePlugIn) {
  const std::string ca = Env("TRIVODESK_TLS_DB_CA");
  const ConnectionParams server = TlsServer(TlsMode::Required, ca);
  {
    // The block ends the admin session once the database that the plug-in connects to exists.
    Connection admin(server);
    Query q(admin);
    q.setSql("CREATE DATABASE IF NOT EXISTS trivo_tls");
    q.execute();
  }
  platform::DeploymentSettings settings;
  settings.dbTls = TlsMode::Required;
  settings.dbTlsCa = ca;
  // Must come before ConnectDatabase: the host parameters below are given no TLS value, so the
  // mode and authority come from these settings.
  platform::DeploymentSettings::setCurrent(settings);

  THostParams host;
  host.Fhost = server.host;
  host.FDBName = "trivo_tls";
  host.FPort = std::to_string(server.port);
  host.FUserName = server.user;
  host.FUserPass = server.password;
  TFixedHostParams params(host);
  // Declared before the account, whose callback holds a reference to it, and so destroyed after
  // it.
  std::vector<std::string> log;
  TDM dm;
  TWaiterAccount account(dm, params, [&](const std::string& aOp, const std::string& aMes) {
    log.push_back(aOp + ": " + aMes);
  });
  ASSERT_TRUE(account.ConnectDatabase(host.Fhost, host.FDBName, host.FUserName, host.FUserPass,
                                      host.FPort));
  // Ring connections are numbered from 1, so kSize itself is included.
  for (int n = 1; n <= TConnectionRing::kSize; ++n) {
    EXPECT_NE(dm.con(n).tlsCipher(), "") << "con" << n;
  }
  {
    auto lock = dm.LockConPush();
    EXPECT_NE(dm.ConPush.tlsCipher(), "");
  }
  // A helper operation's session, from the ring.
  EXPECT_NE(TQueryHelper::getValueStr("SHOW STATUS LIKE 'Ssl_cipher'", "Value"), "");
  // A logged line fails the test even when the connections came up encrypted.
  for (const std::string& line : log) ADD_FAILURE() << line;
}

}  // namespace
