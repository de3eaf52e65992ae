// The control window's page of notification options ("Дополнительно"): the check box and the Test
// button over the core's options (host/NotificationOptions.h). The Test button's wait keeps the
// event loop running. All three handlers run on the window's thread.

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <chrono>
#include <future>

#include "host/HostTexts.h"
#include "host/MessageBox.h"
#include "host/uQrCode.h"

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
  if (const std::optional<bool> local = fOptions.LocalNotification()) {
    cbLocalNotification->setChecked(*local);  // a change runs cbLocalNotificationClick
  }
}

void TfrmQrCode::cbLocalNotificationClick() {
  const bool local = cbLocalNotification->isChecked();
  fOptions.SetLocalNotification(local);
  btnPushTest->setEnabled(!local);
}

void TfrmQrCode::btnPushTestClick() {
  // The window keeps painting and taking events while the push is made, with the button off so
  // that no second test starts meanwhile.
  const bool wasEnabled = btnPushTest->isEnabled();
  btnPushTest->setEnabled(false);
  std::future<bool> sent = fOptions.StartPushTest();
  while (sent.valid() &&
         sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  const bool done = fOptions.PushTestSent(sent);
  btnPushTest->setEnabled(wasEnabled);
  if (done) TMessageBox::Information(this, QString::fromUtf8(host_texts::kPushTestSent));
}
