// The notification options of the control window ("Дополнительно"), offscreen on the real window
// against the real database and the fake push service: activation, the check box and the Test
// button with its message box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>

#include "FakeV1Service.h"
#include "NotifyDbFixture.h"
#include "ScopedPushTimeouts.h"
#include "host/MessageBox.h"
#include "host/uDM.h"
#include "host/uQrCode.h"
#include "notify/Classes.Push.h"

using notifytest::NotifyDbTest;

namespace {

// Handling one event can post others, so several rounds run, each limited to 20 ms.
void ProcessEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// All tests share one window, so each sets the check box, the stored setting and the button to a
// known state before it acts.
class OptionsTest : public NotifyDbTest {
 public:
  static void SetUpTestSuite() {
    NotifyDbTest::SetUpTestSuite();
    // A host that names no database: the window keeps the ring as the suite configured it.
    window = TfrmQrCode::GetInstance("db.example", "posdb", "", "", "", "/tmp", "3", "17");
    // The page's controls by the names of the window's form.
    cbLocalNotification = window->findChild<QCheckBox*>("cbLocalNotification");
    btnPushTest = window->findChild<QPushButton*>("btnPushTest");
    ASSERT_NE(cbLocalNotification, nullptr);
    ASSERT_NE(btnPushTest, nullptr);
    // Records the text of each message box, which lets a test check what was said and also that
    // nothing was said.
    TMessageBox::SetAnswerer([](const QString& aText) { boxes << aText; });
  }
  static void TearDownTestSuite() {
    TMessageBox::SetAnswerer({});
    // The service threads go before the process ends.
    TDM::Instance()->fNotificationThread.reset();
    NotifyDbTest::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    NotifyDbTest::SetUp();
    // The list is static and would otherwise carry the texts of the previous test over.
    boxes.clear();
  }
  // Puts the box in a state without going through the handler (as before an activation).
  void Box(bool checked) {
    // While blocked, the box emits no signal, so setting the state up does not write the setting.
    QSignalBlocker block(cbLocalNotification);
    cbLocalNotification->setChecked(checked);
  }
  std::string Flag() {
    return db().scalar("SELECT key_value FROM c_base WHERE key_name = 'waiter_local_notification'");
  }

  static inline TfrmQrCode* window = nullptr;
  static inline QCheckBox* cbLocalNotification = nullptr;
  static inline QPushButton* btnPushTest = nullptr;
  static inline QStringList boxes;
};

TEST_F(OptionsTest, ActivationWithoutTheSettingChecksTheBoxStoresOneAndDisablesTheTest) {
  // Box and button start opposite to the expected result, so each check proves that the activation
  // changed something.
  Box(false);
  btnPushTest->setEnabled(true);
  SetFlag("");
  window->FormActivate();
  EXPECT_TRUE(cbLocalNotification->isChecked());
  EXPECT_EQ(Flag(), "1");
  EXPECT_FALSE(btnPushTest->isEnabled());
}

TEST_F(OptionsTest, ActivationThatChangesNothingWritesNothing) {
  Box(false);
  btnPushTest->setEnabled(true);
  // The clicks store "0" or "1", so a "2" that survives shows that nothing was written, not even
  // an equivalent value.
  SetFlag("2");  // anything but "1" means pushes
  window->FormActivate();
  EXPECT_FALSE(cbLocalNotification->isChecked());
  EXPECT_EQ(Flag(), "2") << "the setting was written on activation";
  EXPECT_TRUE(btnPushTest->isEnabled());
}

TEST_F(OptionsTest, ClicksStoreTheSettingAndSwitchTheTestButton) {
  Box(true);
  SetFlag("1");
  // This direction goes through a real mouse event, the way back through click(); both have to
  // reach the same handler.
  QTest::mouseClick(cbLocalNotification, Qt::LeftButton);  // off: pushes
  EXPECT_FALSE(cbLocalNotification->isChecked());
  EXPECT_EQ(Flag(), "0");
  EXPECT_TRUE(btnPushTest->isEnabled());
  cbLocalNotification->click();  // on: local only
  EXPECT_EQ(Flag(), "1");
  EXPECT_FALSE(btnPushTest->isEnabled());
}

// FormActivate is not called here: the check is that the window's own activation event leads to
// it.
TEST_F(OptionsTest, TheWindowBecomingActiveRunsFormActivate) {
  Box(false);
  SetFlag("");
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  // The test runs on the thread that handles the window's events, so the condition has to process
  // them itself or the window would never become active.
  ASSERT_TRUE(notifytest::waitUntil([] {
    ProcessEvents();
    return window->isActiveWindow();
  }));
  ProcessEvents();
  window->hide();
  EXPECT_TRUE(cbLocalNotification->isChecked());
  EXPECT_EQ(Flag(), "1");
}

TEST_F(OptionsTest, TheTestButtonPushesToEveryDeviceAndSaysSo) {
  Box(false);
  SetFlag("0");
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "and-2", "ANDROID", 7);
  btnPushTest->setEnabled(true);
  btnPushTest->click();
  // Read without waiting, because click() returns only after the send has ended.
  const auto requests = push->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The whole body is compared, which fixes the key order and shows that both devices share a
  // single request.
  EXPECT_EQ(requests[0].body,
            R"({"notification":{"priority":"high","sound":"default","title":"test","body":"test"},)"
            R"("registration_ids":["and-1","and-2"]})");
  EXPECT_EQ(boxes, QStringList{"Тестовое уведомление отправлено на все устройства"});
}

TEST_F(OptionsTest, ATestThePushServiceDidNotTakeSaysNothing) {
  Box(false);
  SetFlag("0");
  AddDevice("d1", "and-1", "ANDROID", 5);
  btnPushTest->setEnabled(true);
  // The refusal has to show in the log as one line with the status, while the box stays away.
  push->answer("/fcm/send", {401, R"({"error":"unauthorized"})"});
  btnPushTest->click();
  ASSERT_EQ(push->requests().size(), 1u);
  EXPECT_TRUE(boxes.isEmpty()) << "a rejected test push was reported as sent";
  EXPECT_EQ(
      log->lines(),
      (std::vector<std::string>{"Ошибка отправки PUSH the push service answered with status 401"}));
}

TEST_F(OptionsTest, ATestBeforeTheFirstCycleSendsNothingAndSaysNothing) {
  Box(false);
  SetFlag("0");
  // The fixture sets the flag to true, so the state before the first cycle has to be restored
  // here.
  FirstPollDone.store(false);
  btnPushTest->setEnabled(true);
  btnPushTest->click();
  EXPECT_TRUE(push->requests().empty());
  EXPECT_TRUE(boxes.isEmpty());

  // With no device at all the request still goes out, and the box says so.
  FirstPollDone.store(true);
  btnPushTest->click();
  // Exactly one request also proves that the first click did not send anything late.
  ASSERT_EQ(push->requests().size(), 1u);
  EXPECT_NE(push->requests()[0].body.find(R"("registration_ids":[])"), std::string::npos);
  EXPECT_EQ(boxes.size(), 1);
}

}  // namespace

namespace {

TEST_F(OptionsTest, TheTestButtonWaitsForTheSenderWithTheWindowAlive) {
  Box(false);
  SetFlag("0");
  btnPushTest->setEnabled(true);
  push->hang(true);
  const notifytest::ScopedPushTimeouts timeouts(std::chrono::milliseconds(300),
                                                std::chrono::milliseconds(600));
  bool ranMeanwhile = false;
  bool enabledMeanwhile = true;
  QTimer::singleShot(50, window, [&] {
    ranMeanwhile = true;
    enabledMeanwhile = btnPushTest->isEnabled();
  });
  btnPushTest->click();
  push->hang(false);
  EXPECT_TRUE(ranMeanwhile) << "the window's events waited for the push service";
  EXPECT_FALSE(enabledMeanwhile) << "a second test could start while the first one runs";
  EXPECT_TRUE(btnPushTest->isEnabled());
  EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(OptionsTest, TheTestButtonWorksTheServiceAccountWayToo) {
  Box(false);
  SetFlag("0");
  AddDevice("d1", "and-1", "ANDROID", 5);
  AddDevice("d2", "and-2", "ANDROID", 7);
  notifytest::FakeV1Service v1;
  // The process id in the name keeps test runs that share the temporary folder apart.
  const std::filesystem::path key =
      std::filesystem::path(::testing::TempDir()) / ("options-key-" + std::to_string(::getpid()));
  v1.writeKeyFile(key, 0600);
  // Built from scratch, so the server key that the fixture sets is not carried over into this way
  // of sending.
  platform::DeploymentSettings settings;
  settings.pushServiceAccountFile = key.string();
  settings.pushSendEndpoint = v1.url(notifytest::FakeV1Service::kSendPath);
  platform::DeploymentSettings::setCurrent(settings);
  TPush::ForgetServiceAccount();
  btnPushTest->setEnabled(true);

  btnPushTest->click();
  // One message per device here, unlike the single request with a list of ids in the server key
  // tests.
  EXPECT_EQ(v1.messages().size(), 2u);
  EXPECT_EQ(boxes, QStringList{"Тестовое уведомление отправлено на все устройства"});

  // One device refused: not every push went out, so the box says nothing.
  boxes.clear();
  // The first device still gets its push; one failure out of two is enough to keep the box away.
  v1.answerFor("and-2", {500, R"({"error":{"code":500,"status":"INTERNAL"}})"});
  btnPushTest->click();
  EXPECT_TRUE(boxes.isEmpty());

  TPush::ForgetServiceAccount();
  // The settings are shared by the whole process and would keep pointing at a service that ends
  // with this test. The checks above do not stop the test when they fail, so this cleanup is still
  // reached.
  UsePushService(*push);
  std::filesystem::remove(key);
}

}  // namespace
