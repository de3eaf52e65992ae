// The control window's log under more lines than it keeps: the widget holds the last
// WindowLogLines of them, and the lines waiting for the window's thread stay as few while no event
// loop runs, the oldest dropped and counted in one line. A process of its own: its window keeps
// only a hundred lines, which the other window tests' version block would not survive.

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QTabWidget>
#include <chrono>
#include <string>
#include <thread>

#include "host/uQrCode.h"
#include "platform/DeploymentSettings.h"

class TfrmQrCodeTestAccess {
 public:
  static std::size_t PendingLines(TfrmQrCode& aWindow) {
    return aWindow.fPending.Waiting();
  }
};

namespace {

constexpr int kKept = 100;

class WindowLogTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (window != nullptr) return;  // the window of the process, made once
    platform::DeploymentSettings settings;
    settings.httpPort = 0;  // any free port
    settings.socketPort = 0;
    settings.windowLogLines = kKept;
    platform::DeploymentSettings::setCurrent(settings);
    window = TfrmQrCode::GetInstance("db.example", "posdb", "", "", "", "/tmp", "3", "17");
    tabs = window->findChild<QTabWidget*>("TabControl");
    ASSERT_NE(tabs, nullptr);
    // The poller's start-up broadcast is reported from its own thread; once it is in the log,
    // every further line comes from the tests themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (window->LogLines()
               .filter(QRegularExpression("^Отправляю: .*Thread soket start!"))
               .isEmpty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no start-up broadcast";
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }

 protected:
  // Until `aLast` is the log's last line (threads of the service may still add their own).
  static bool DrainUntilLast(const QString& aLast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (window->LogLines().isEmpty() || window->LogLines().back() != aLast) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  void SetUp() override { ++run; }
  // Lines of this run of a test (a repeated run must not find the last run's lines).
  static QString Line(int aNumber) { return QString("строка %1.%2").arg(run).arg(aNumber); }

  static inline int run = 0;
  static inline TfrmQrCode* window = nullptr;
  static inline QTabWidget* tabs = nullptr;
};

TEST_F(WindowLogTest, KeepsTheLastLinesOnly) {
  for (int i = 0; i < 3 * kKept; ++i) window->sendMessage(Line(i).toStdString());
  ASSERT_TRUE(DrainUntilLast(Line(3 * kKept - 1)));
  const QStringList lines = window->LogLines();
  ASSERT_EQ(lines.size(), kKept);
  for (int i = 0; i < kKept; ++i) EXPECT_EQ(lines[i], Line(2 * kKept + i));
}

TEST_F(WindowLogTest, LinesWaitingWithoutAnEventLoopStayBoundedAndTheDropIsCounted) {
  tabs->setCurrentIndex(0);  // the QR code page
  constexpr int kSent = 10 * kKept;
  // From another thread while this one runs no event loop; the first, an error line, is among
  // those dropped, and still shows the log page.
  std::thread sender([] {
    window->AddLog("Проверка", "ошибка");
    for (int i = 0; i < kSent; ++i) window->sendMessage(Line(i).toStdString());
  });
  sender.join();
  EXPECT_LT(TfrmQrCodeTestAccess::PendingLines(*window), static_cast<std::size_t>(kKept));

  ASSERT_TRUE(DrainUntilLast(Line(kSent - 1)));
  const QStringList lines = window->LogLines();
  ASSERT_EQ(lines.size(), kKept);
  // The note in place of the dropped lines, then every line that waited, in order.
  EXPECT_EQ(lines[0], QString("пропущено строк лога: %1").arg(kSent + 1 - (kKept - 1)));
  for (int i = 1; i < kKept; ++i) EXPECT_EQ(lines[i], Line(kSent - kKept + i));
  EXPECT_EQ(tabs->currentWidget()->objectName(), "tsLog");
}

}  // namespace
