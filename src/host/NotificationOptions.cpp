// The notification options of the control window (page "Дополнительно"): the check box mirrors
// the setting "waiter_local_notification", and the Test button sends a test push to every device
// through the push sender's thread and waits for its answer with the event loop running. All three
// handlers run on the window's thread. Errors of the settings store and of the push sender never
// leave a handler: they go to the window's log.

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <chrono>
#include <exception>
#include <future>

#include "data/Classes.MySql.Query.h"
#include "host/HostTexts.h"
#include "host/MessageBox.h"
#include "host/uQrCode.h"
#include "notify/LocalNotification.h"
#include "notify/PushSender.h"

void TfrmQrCode::ConnectNotificationOptions() {
  // toggled: the user's click and a change made by FormActivate alike.
  connect(cbLocalNotification, &QCheckBox::toggled, this, &TfrmQrCode::cbLocalNotificationClick);
  connect(btnPushTest, &QPushButton::clicked, this, &TfrmQrCode::btnPushTestClick);
}

void TfrmQrCode::changeEvent(QEvent* aEvent) {
  QDialog::changeEvent(aEvent);
  if (aEvent->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TfrmQrCode::FormActivate() {
  // Without a database server (the host named none) there is no setting to show; the start-up
  // sequence has already logged why.
  if (TConnectionRing::instance().connection(1).params().host.empty()) return;
  try {
    const bool local = TQueryHelper::getFlag(kLocalNotificationKey, "1") == "1";
    cbLocalNotification->setChecked(local);  // a change runs cbLocalNotificationClick
  } catch (const std::exception& e) {
    AddLog(host_texts::kOpNotificationSetting, e.what());
  }
}

void TfrmQrCode::cbLocalNotificationClick() {
  const bool local = cbLocalNotification->isChecked();
  try {
    setLocalNotification(local);
  } catch (const std::exception& e) {
    AddLog(host_texts::kOpNotificationSetting, e.what());
  }
  btnPushTest->setEnabled(!local);
}

void TfrmQrCode::btnPushTestClick() {
  // The push goes through the sender thread; the window keeps painting and taking events while it
  // waits, with the button off so that no second test starts meanwhile.
  const bool wasEnabled = btnPushTest->isEnabled();
  btnPushTest->setEnabled(false);
  try {
    std::future<bool> sent = TPushSender::Instance().QueueAndWait("test", "test", -1);
    while (sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (sent.get()) {
      btnPushTest->setEnabled(wasEnabled);
      TMessageBox::Information(this, QString::fromUtf8(host_texts::kPushTestSent));
      return;
    }
  } catch (const std::exception& e) {
    AddLog(host_texts::kOpPushTest, e.what());
  }
  btnPushTest->setEnabled(wasEnabled);
}
