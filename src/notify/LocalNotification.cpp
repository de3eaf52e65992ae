/*
 * Reads and writes the flag through the query helper, with a thread-local cached value that the
 * outermost scope object resets when it ends.
 */
#include "notify/LocalNotification.h"

#include "data/Classes.MySql.Query.h"

namespace {

struct TOnceState {
  bool active = false;
  std::optional<bool> value;
};

thread_local TOnceState gOnce;

}  // namespace

TLocalNotificationOnce::TLocalNotificationOnce() : fOutermost(!gOnce.active) {
  gOnce.active = true;
}

TLocalNotificationOnce::~TLocalNotificationOnce() {
  if (fOutermost) gOnce = TOnceState{};
}

bool isLocalNotification() {
  if (gOnce.active && gOnce.value) return *gOnce.value;
  const bool local = TQueryHelper::getFlag(kLocalNotificationKey, "1") == "1";
  // Reached only when getFlag did not throw, so a failed read leaves the cache empty.
  if (gOnce.active) gOnce.value = local;
  return local;
}

void setLocalNotification(bool flag) {
  TQueryHelper::setFlag(kLocalNotificationKey, flag ? "1" : "0");
}
