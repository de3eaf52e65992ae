#include "notify/utils.h"

#include "data/Classes.MySql.Query.h"

bool isLocalNotification() { return TQueryHelper::getFlag(kLocalNotificationKey, "1") == "1"; }

void setLocalNotification(bool flag) {
  TQueryHelper::setFlag(kLocalNotificationKey, flag ? "1" : "0");
}
