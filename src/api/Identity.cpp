// Connection, identity and point methods: what the phone asks for after pairing.

#include <exception>
#include <string>

#include "api/PinGuard.h"
#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"
#include "data/Classes.MySql.Query.h"
#include "data/HostParams.h"
#include "data/LogFile.classes.h"
#include "platform/DeploymentSettings.h"
#include "platform/LibraryVersion.h"

namespace {

// Copies one value into a result: on a failure the log file gets aLogText followed directly by the
// message, and the result is "".
template <class Read>
std::string CopyValue(const char* aLogText, Read&& aRead) {
  try {
    return aRead();
  } catch (const std::exception& e) {
    WriteLog(aLogText + std::string(e.what()));
    return std::string();
  }
}

// With a list of database nodes in the host parameter the phone, whose client takes one server,
// is given the node this workstation's sessions open on now (host and port); one server is given
// as the host passed it.
bool ListedNode(const THostParams& aParams, platform::db::DbNode& aNode) {
  if (aParams.Fhost.find(',') == std::string::npos) return false;
  aNode = platform::db::currentNode(aParams.Fhost, ParseHostPort(aParams.FPort));
  return true;
}

}  // namespace

std::string TServerWaiterClass::GetConnectorVersion() { return platform::libraryVersionText(); }

// Each copying method marks its session closed, whether or not the copy fails.

std::string TServerWaiterClass::GetDBHost() {
  std::string result =
      CopyValue("Ошибка при передачи хоста БД ", [] {
        const THostParams p = CurrentHostParams();
        platform::db::DbNode node;
        return ListedNode(p, node) ? node.host : p.Fhost;
      });
  CloseSession();
  return result;
}

std::string TServerWaiterClass::GetDBName() {
  std::string result =
      CopyValue("Ошибка при передачи имени БД ", [] { return CurrentHostParams().FDBName; });
  CloseSession();
  return result;
}

std::string TServerWaiterClass::GetPort() {
  // One server: the port text exactly as the host passed it, no check, no conversion.
  std::string result = CopyValue("Ошибка при получении информации о порте подключения ",
                                 [] {
                                   const THostParams p = CurrentHostParams();
                                   platform::db::DbNode node;
                                   return ListedNode(p, node) ? std::to_string(node.port) : p.FPort;
                                 });
  CloseSession();
  return result;
}

std::string TServerWaiterClass::GetUserName() {
  std::string result = CopyValue("Ошибка при передачи имени пользователя ",
                                 [] { return std::string("waiterUser"); });
  CloseSession();
  return result;
}

std::string TServerWaiterClass::GetUserPassword() {
  // The phone connects to the POS database as waiterUser with this password; it is never logged.
  std::string result = CopyValue("Ошибка при передачи пароля пользователя ", [] {
    return platform::DeploymentSettings::current().waiterAccountPassword;
  });
  CloseSession();
  return result;
}

TJSONObject TServerWaiterClass::GetUser(const std::string& pswrd, const std::string& empid) {
  TJSONObject result = TJSONObject::object();
  bool wrongPin = false;
  try {
    TQueryHandle query = TakeQuery(
        "select id, name, password from s_employee where password = :pswrd and id = :empid");
    query->bindText("pswrd", pswrd);
    query->bindText("empid", empid);
    query->open();
    if (!query->eof()) {
      TJSONObject row = TJSONObject::object();
      row["id"] = query->field("id").asString();
      row["name"] = query->field("name").asString();
      row["password"] = query->field("password").asString();
      result = std::move(row);
    } else {
      wrongPin = true;
    }
    // The handle closes the query and disconnects its connection as it goes out of scope.
  } catch (const std::exception& e) {
    wrongPin = false;
    result = TJSONObject::object();
    result["Error"] = e.what();
    WriteLog("Ошибка при получении информации о пользователе" + std::string(e.what()));
  }
  // A wrong PIN from an address that keeps sending them is answered late (api/PinGuard.h), after
  // the query's connection has gone back to the ring.
  TPinGuard::instance().Answer(std::string(TRequestContext::current().peer()), wrongPin);
  CloseSession();
  return result;
}

int TServerWaiterClass::GetPointID() {
  // A database error is not caught: the phone receives the frame's error reply.
  const int id = TQueryHelper::getValue(
      "SELECT s_automated_point.ID FROM c_base INNER JOIN s_automated_point ON "
      "(s_automated_point.ID = c_base.KEY_VALUE) WHERE UPPER(c_base.KEY_NAME) = UPPER('IDAP');",
      "id");
  return id == -1 ? 0 : id;
}
