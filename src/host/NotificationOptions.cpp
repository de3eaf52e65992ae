#include "host/NotificationOptions.h"

#include <exception>

#include "data/Classes.MySql.Query.h"
#include "host/HostSession.h"
#include "host/HostTexts.h"
#include "notify/LocalNotification.h"
#include "notify/PushSender.h"

std::optional<bool> TNotificationOptions::LocalNotification() {
  if (TConnectionRing::instance().connection(1).params().host.empty()) return std::nullopt;
  try {
    return TQueryHelper::getFlag(kLocalNotificationKey, "1") == "1";
  } catch (const std::exception& e) {
    fSession.AddLog(host_texts::kOpNotificationSetting, e.what());
    return std::nullopt;
  }
}

void TNotificationOptions::SetLocalNotification(bool aLocal) {
  try {
    setLocalNotification(aLocal);
  } catch (const std::exception& e) {
    fSession.AddLog(host_texts::kOpNotificationSetting, e.what());
  }
}

std::future<bool> TNotificationOptions::StartPushTest() {
  try {
    return TPushSender::Instance().QueueAndWait("test", "test", -1);
  } catch (const std::exception& e) {
    fSession.AddLog(host_texts::kOpPushTest, e.what());
    return {};
  }
}

bool TNotificationOptions::PushTestSent(std::future<bool>& aPending) {
  if (!aPending.valid()) return false;
  try {
    return aPending.get();
  } catch (const std::exception& e) {
    fSession.AddLog(host_texts::kOpPushTest, e.what());
    return false;
  }
}
