#pragma once
// The notification subsystem's local-notification setting.
//
// The setting is the c_base key "waiter_local_notification": "1" (also when the key is missing)
// means local notifications only, and then no push is sent; "0" means pushes are sent. It lives
// in the database and is read anew on every call, except inside a TLocalNotificationOnce scope.
// Errors of the settings store are the query helper's (DbError, TRingBusyError) and go to the
// caller.
//
// All functions are thread-safe.

#include <optional>
#include <string>

inline constexpr const char* kLocalNotificationKey = "waiter_local_notification";

// getFlag of the key with the default "1"; true when the value is exactly "1". Inside a
// TLocalNotificationOnce scope of the calling thread, only the first call that succeeds reads the
// database; the later ones return its value.
bool isLocalNotification();
// setFlag of the key with "1" for true and "0" for false.
void setLocalNotification(bool flag);

// One reading of the setting for a unit of work on this thread: one GetMessage answer (its
// entries agree with each other), one poller cycle (its pushes follow one value). A failed read is
// not kept: the next call reads again. Scopes nest; the outermost one holds the value.
// Not copyable; lives on the stack of the thread it serves.
class TLocalNotificationOnce {
 public:
  TLocalNotificationOnce();
  ~TLocalNotificationOnce();
  TLocalNotificationOnce(const TLocalNotificationOnce&) = delete;
  TLocalNotificationOnce& operator=(const TLocalNotificationOnce&) = delete;

 private:
  bool fOutermost;
};
