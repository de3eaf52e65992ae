#pragma once
// The notification subsystem's local-notification setting.
//
// The setting is the c_base key "waiter_local_notification": "1" (also when the key is missing)
// means local notifications only, and then no push is sent; "0" means pushes are sent. It lives
// in the database and is read anew on every call. Errors of the settings store are the query
// helper's (DbError, TRingBusyError) and go to the caller.
//
// All functions are thread-safe.

#include <string>

inline constexpr const char* kLocalNotificationKey = "waiter_local_notification";

// getFlag of the key with the default "1"; true when the value is exactly "1".
bool isLocalNotification();
// setFlag of the key with "1" for true and "0" for false.
void setLocalNotification(bool flag);
