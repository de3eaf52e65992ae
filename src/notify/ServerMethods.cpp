// The notification methods of TServerWaiterClass: the queue (GetMessage), the setting
// (GetLocalNotification), ready lines of a waiter (GetOrderStatusReady) and the device registry
// (SetToken).

#include <string>

#include "api/uClassServerWaiter.h"
#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "notify/ShowOrderTable.h"
#include "notify/Statements.h"
#include "notify/utils.h"
#include "platform/Regional.h"

TJSONObject TServerWaiterClass::GetMessage(int aEmpId, int Id) {
  TJSONObject result = TJSONObject::object();
  TJSONObject messages = TJSONObject::array();
  try {
    // This reader's own view: the waiter's entries after Id, in ascending id.
    for (const TShowOrderEntry& entry : mtShowOrder().Filter(aEmpId, Id)) {
      TJSONObject item = TJSONObject::object();
      item["id"] = std::to_string(entry.id);
      item["LocalNotification"] = isLocalNotification();
      item["idOrder"] = std::to_string(entry.idTOrder);
      item["EmpId"] = std::to_string(entry.empId);
      item["msgTable"] = entry.msgTable;
      item["msgItems"] = entry.msgItems;
      item["totalsum"] = platform::Regional::current().formatFloat(entry.totalsum);
      messages.push_back(std::move(item));
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("Ошибка При получении списка помещений ") + e.what());
    result["Error"] = e.what();
  }
  result["Message"] = std::move(messages);
  return result;
}

bool TServerWaiterClass::GetLocalNotification() { return isLocalNotification(); }

std::string TServerWaiterClass::GetOrderStatusReady(int aEmpId) {
  CloseSession();  // on every way out
  std::string result;
  try {
    TQueryHandle query =
        TakeQuery(notify_sql::kOrderStatusReady, {{"empId", std::to_string(aEmpId)}});
    query->open();
    for (; !query->eof(); query->next()) {
      // The rows are read through; none of them is returned.
    }
  } catch (const std::exception& e) {
    result = std::string("Ошибка: ") + e.what();
    WriteLog(std::string("Ошибка при получении информации о статусе заказа ") + e.what());
  }
  return result;
}

bool TServerWaiterClass::SetToken(const std::string& DeviceId, const std::string& DeviceToken,
                                  const std::string& DevicePlatform, const std::string& EmpId) {
  try {
    TQueryHandle query = TakeQuery(notify_sql::kSetToken);
    query->bindText("deviceid", DeviceId);
    query->bindText("devicetoken", DeviceToken);
    query->bindText("platform", DevicePlatform);
    query->bindText("empid", EmpId);
    query->execute();
  } catch (const std::exception& e) {
    WriteLog(std::string("Ошибка при добавлении токена: ") + e.what());
  }
  return true;
}
