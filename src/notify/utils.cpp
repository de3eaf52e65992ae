// The notification methods of the REST class (utils.h).

#include "notify/utils.h"

#include <string>
#include <vector>

#include "api/JsonWire.h"
#include "api/RequestContext.h"
#include "data/Classes.MySql.Query.h"
#include "data/LogFile.classes.h"
#include "notify/LocalNotification.h"
#include "notify/ShowOrderTable.h"
#include "notify/Statements.h"
#include "platform/Regional.h"

TNotifyMethods& TheNotifyMethods() {
  // Never destroyed: request threads may still be running when the process ends.
  static auto* methods = new TNotifyMethods();
  return *methods;
}

TWireObject TNotifyMethods::GetMessage(int aEmpId, int Id) {
  // Written as wire text entry by entry: {"Message":[…]}, or {"Error":"…","Message":[…]} with the
  // entries completed before a failure.
  std::string entries;
  try {
    // The setting is read once for the whole answer, when the first entry needs it.
    TLocalNotificationOnce localNotification;
    // This reader's own view: the waiter's entries after Id, in ascending id.
    const std::vector<TShowOrderEntry> view = mtShowOrder().Filter(aEmpId, Id);
    const platform::Regional& regional = platform::Regional::current();
    entries.reserve(view.size() * 320);
    std::string entry;
    for (const TShowOrderEntry& e : view) {
      const bool local = isLocalNotification();  // read for the first entry only
      // The keys in the phone's order.
      entry.assign(entries.empty() ? "{\"id\":\"" : ",{\"id\":\"");
      entry += std::to_string(e.id);
      entry += local ? "\",\"LocalNotification\":true,\"idOrder\":\""
                     : "\",\"LocalNotification\":false,\"idOrder\":\"";
      entry += std::to_string(e.idTOrder);
      entry += "\",\"EmpId\":\"";
      entry += std::to_string(e.empId);
      entry += "\",\"msgTable\":";
      AppendWireString(entry, e.msgTable);
      entry += ",\"msgItems\":";
      AppendWireString(entry, e.msgItems);
      entry += ",\"totalsum\":";
      AppendWireString(entry, regional.formatFloat(e.totalsum));
      entry += '}';
      entries += entry;
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("Ошибка При получении списка помещений ") + e.what());
    std::string text = "{\"Error\":";
    AppendWireString(text, e.what());
    text += ",\"Message\":[";
    text += entries;
    text += "]}";
    return TWireObject{std::move(text)};
  }
  return TWireObject{"{\"Message\":[" + entries + "]}"};
}

bool TNotifyMethods::GetLocalNotification() { return isLocalNotification(); }

std::string TNotifyMethods::GetOrderStatusReady(int aEmpId) {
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

bool TNotifyMethods::SetToken(const std::string& DeviceId, const std::string& DeviceToken,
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
