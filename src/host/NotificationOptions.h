#pragma once
// TNotificationOptions: what a front end's page of notification options does, without the page.
// The check box mirrors the setting "waiter_local_notification" (notify/utils.h); the test button
// sends a test push to every device through the push sender's thread. A front end calls these from
// its controls and shows the outcome its own way.
//
// Errors of the settings store and of the push sender never leave a call: they go to the session's
// error lines with the operation texts of the options. Threads: the front end's (the host's
// calling thread); the push test's wait may be spread over the front end's event loop.

#include <future>
#include <optional>

class THostSession;

class TNotificationOptions {
 public:
  explicit TNotificationOptions(THostSession& aSession) : fSession(aSession) {}

  // The setting as the check box shows it (true: local notifications only); nullopt when there is
  // nothing to show: no database server is named (the start-up sequence has logged why), or the
  // read failed (logged).
  std::optional<bool> LocalNotification();
  // Stores the setting ("1" for local, "0" for pushes); a failure is logged. The test button is
  // usable exactly while the setting is not local.
  void SetLocalNotification(bool aLocal);

  // The test button's action in two halves, so that a front end keeps taking events while the push
  // is made: StartPushTest queues it (an invalid future when that failed, logged); PushTestSent
  // waits for it and says whether it was sent (then the front end says so: host_texts::
  // kPushTestSent); an error of the sender is logged and gives false.
  std::future<bool> StartPushTest();
  bool PushTestSent(std::future<bool>& aPending);

 private:
  THostSession& fSession;
};
