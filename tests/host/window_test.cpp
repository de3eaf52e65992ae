// The control window, driven offscreen through the real start-up sequence (no database: the host
// names none, so the account steps do nothing and only the connection-limit statement fails).

#include <gtest/gtest.h>
#include <qrencode.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>

#include "host/QrSymbol.h"
#include "host/WindowMeta.h"
#include "host/uDM.h"
#include "host/uQrCode.h"
#include "platform/DeploymentSettings.h"
#include "platform/Network.h"
#include "platform/Regional.h"

class TfrmQrCodeTestAccess {
 public:
  static void SetBitmap(TfrmQrCode& aWindow, QImage aBitmap) {
    aWindow.fQRCodeBitmap = std::move(aBitmap);
  }
};

namespace {

constexpr const char* kHost = "db.example";

TfrmQrCode* Call(const std::string& aHost, const std::string& aWpId, const std::string& aEmpId) {
  return TfrmQrCode::GetInstance(aHost, "posdb", "", "", "", "/tmp", aWpId, aEmpId);
}

void ProcessEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Processes events until `aDone` holds; false when it still does not after a minute.
template <typename TDone>
bool ProcessEventsUntil(TDone aDone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool IsBlack(QRgb aPixel) { return (aPixel & 0xFFFFFFu) == 0x000000u; }
bool IsWhite(QRgb aPixel) { return (aPixel & 0xFFFFFFu) == 0xFFFFFFu; }

// The window's controls.
struct TControls {
  QLabel* lbl1 = nullptr;
  QTabWidget* TabControl = nullptr;
  QWidget* tsQrCode = nullptr;
  QWidget* tsAddition = nullptr;
  QWidget* tsLog = nullptr;
  QLabel* lblErrorQR = nullptr;
  QCheckBox* cbLocalNotification = nullptr;
  QPushButton* btnPushTest = nullptr;
  QFrame* pnlStatus = nullptr;
  QLabel* lblHide = nullptr;
};

class WindowTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // A host that is not a Qt program: the library creates the application object.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    platform::DeploymentSettings settings;
    settings.httpPort = 0;  // any free port
    settings.socketPort = 0;
    platform::DeploymentSettings::setCurrent(settings);
    window = Call(kHost, "3", "17");
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    // The controls by the names of the window's form.
    auto find = [](auto*& aControl, const char* aName) {
      aControl = window->findChild<std::remove_reference_t<decltype(*aControl)>*>(aName);
      ASSERT_NE(aControl, nullptr) << aName;
    };
    find(ui.lbl1, "lbl1");
    find(ui.TabControl, "TabControl");
    find(ui.tsQrCode, "tsQrCode");
    find(ui.tsAddition, "tsAddition");
    find(ui.tsLog, "tsLog");
    find(ui.lblErrorQR, "lblErrorQR");
    find(ui.cbLocalNotification, "cbLocalNotification");
    find(ui.btnPushTest, "btnPushTest");
    find(ui.pnlStatus, "pnlStatus");
    find(ui.lblHide, "lblHide");
    // The poller's start-up broadcast is reported from its own thread, late on a busy machine;
    // once it is in the log, every further line comes from the tests themselves.
    ASSERT_TRUE(ProcessEventsUntil([] {
      return !window->LogLines()
                  .filter(QRegularExpression("^Отправляю: .*Thread soket start!"))
                  .isEmpty();
    })) << window->LogLines().join("\n").toStdString();
    firstCall.log = window->LogLines();
    firstCall.hidden = window->isHidden();
    firstCall.page = ui.TabControl->currentWidget();
  }

 protected:
  static QString LastLine() { return window->LogLines().back(); }
  static inline TfrmQrCode* window = nullptr;
  static inline TControls ui;
  // What the first call left, before any test adds lines, shows or switches pages.
  struct TFirstCall {
    QStringList log;
    bool hidden;
    QWidget* page;
  };
  static inline TFirstCall firstCall{};
};

TEST_F(WindowTest, LayoutCaptionsAndPages) {
  EXPECT_EQ(window->windowTitle(), "Kestrova Plugins");
  EXPECT_EQ(window->size(), QSize(406, 549));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window->font().pixelSize(), 11);
  EXPECT_EQ(ui.lbl1->text(), "для подключения мобильного телефона официанта отсканируйте QR код");
  // Tahoma at 21 pixels; a wider fallback font steps down until the headline fits its 50 pixels.
  if (QFontInfo(ui.lbl1->font()).family() == "Tahoma") {
    EXPECT_EQ(ui.lbl1->font().pixelSize(), 21);
  }
  EXPECT_LE(ui.lbl1->font().pixelSize(), 21);
  EXPECT_LE(ui.lbl1->heightForWidth(406), 50);
  EXPECT_TRUE(ui.lbl1->wordWrap());

  ASSERT_EQ(ui.TabControl->count(), 3);
  EXPECT_EQ(ui.TabControl->widget(0), ui.tsQrCode);
  EXPECT_EQ(ui.TabControl->tabText(0), "QR code");
  EXPECT_EQ(ui.TabControl->widget(1), ui.tsAddition);
  EXPECT_EQ(ui.TabControl->tabText(1), "Дополнительно");
  EXPECT_EQ(ui.TabControl->widget(2), ui.tsLog);
  EXPECT_EQ(ui.TabControl->tabText(2), "Лог работы");

  EXPECT_EQ(ui.cbLocalNotification->text(), "Локальные уведомления");
  EXPECT_EQ(ui.cbLocalNotification->geometry(), QRect(16, 16, 233, 17));
  EXPECT_FALSE(ui.cbLocalNotification->isChecked());
  EXPECT_EQ(ui.btnPushTest->text(), "Тест");
  EXPECT_EQ(ui.btnPushTest->geometry(), QRect(16, 48, 75, 25));
  EXPECT_TRUE(ui.btnPushTest->isEnabled());

  EXPECT_EQ(ui.lblHide->text(), "закрыть окно");
  EXPECT_TRUE(ui.lblHide->font().bold());
  EXPECT_EQ(ui.lblHide->font().pixelSize(), 21);
  EXPECT_EQ(ui.pnlStatus->height(), 54);
  EXPECT_EQ(ui.lbl1->height(), 50);
}

TEST_F(WindowTest, FirstCallWritesVersionAndInformationBlocks) {
  // The poller reports its start-up broadcast from its own thread, at any place in the log.
  QStringList lines = firstCall.log;
  lines.removeIf([](const QString& aLine) { return aLine.startsWith("Отправляю: "); });
  ASSERT_GE(lines.size(), 10);
  EXPECT_EQ(lines[0], "*** служебная информация ***");
  EXPECT_EQ(lines[1], "Версия компонента: 1.0.0.0");
  EXPECT_EQ(lines[2], "***");
  const int info = lines.indexOf("*** служебная информация ***", 1);
  ASSERT_GT(info, 2);
  EXPECT_TRUE(lines.mid(3, info - 3).contains("сокет сервер запущен"));
  ASSERT_GE(lines.size(), info + 6);
  EXPECT_EQ(lines[info + 1],
            QString::fromStdString("IP компьютера!: " + platform::firstLocalIPv4() + ";"));
  EXPECT_EQ(lines[info + 2], "IP сервера БД: db.example;");
  EXPECT_EQ(lines[info + 3], "ID рабочего места: 3;");
  EXPECT_EQ(lines[info + 4], "IdEmp: 17");
  EXPECT_EQ(lines[info + 5], "***");
  // The host named no database: the accounts are left alone, and only the connection limit
  // fails (and is logged).
  EXPECT_EQ(lines.mid(info + 6)
                .filter("во время операции: Предоставление прав пользователю: waiterUser")
                .size(),
            1)
      << lines.join("\n").toStdString();
  EXPECT_TRUE(firstCall.hidden);
  EXPECT_TRUE(TDM::Instance()->HttpActive());
  // A step failed, so the window opens on its log.
  EXPECT_EQ(firstCall.page, ui.tsLog);
}

TEST_F(WindowTest, ErrorLineHasRegionalDateTimeAndSelectsLogPage) {
  ui.TabControl->setCurrentWidget(ui.tsQrCode);
  const auto& regional = platform::Regional::current();
  const std::string before = regional.formatDateTime(platform::Regional::now());
  window->AddLog("Считывание данных рабочего места", "Нет информации о данном рабочем месте");
  const std::string after = regional.formatDateTime(platform::Regional::now());
  const QString tail =
      ": во время операции: Считывание данных рабочего места; возникла ошибка: Нет информации о "
      "данном рабочем месте";
  const QString line = LastLine();
  EXPECT_TRUE(line == QString::fromStdString(before) + tail ||
              line == QString::fromStdString(after) + tail)
      << line.toStdString();
  EXPECT_EQ(ui.TabControl->currentWidget(), ui.tsLog);
}

TEST_F(WindowTest, LinesFromAnotherThreadWhileHiddenArriveInOrder) {
  ASSERT_TRUE(window->isHidden());
  constexpr int kLines = 300;
  std::thread sender([] {
    for (int i = 0; i < kLines; ++i) window->sendMessage("<b>line</b> " + std::to_string(i));
  });
  sender.join();
  // A line of the window's own thread comes after everything received before it.
  window->sendMessage("after");
  ProcessEvents();
  QStringList lines = window->LogLines();
  // The poller's start-up broadcast comes from its own thread and may fall among them.
  lines.removeIf([](const QString& aLine) { return aLine.startsWith("Отправляю: "); });
  ASSERT_GE(lines.size(), kLines + 1);
  const QStringList tail = lines.mid(lines.size() - kLines - 1);
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(tail[i], QString("<b>line</b> %1").arg(i));  // as plain text, not markup
  }
  EXPECT_EQ(tail.back(), "after");
  EXPECT_TRUE(window->isHidden());
}

TEST_F(WindowTest, BitmapIsTheEncodersSymbolWithQuietZone) {
  const std::string payload = platform::firstLocalIPv4() + "WpId=3EmpId=17";
  Call(kHost, "3", "17");
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
  ASSERT_TRUE(code);
  const int n = code->width;
  const QImage& bitmap = window->QRCodeBitmap();
  ASSERT_EQ(bitmap.width(), n + 8);
  ASSERT_EQ(bitmap.height(), n + 8);
  for (int r = 0; r < n + 8; ++r) {
    for (int c = 0; c < n + 8; ++c) {
      const bool inSymbol = r >= 4 && c >= 4 && r < n + 4 && c < n + 4;
      const bool dark = inSymbol && (code->data[(r - 4) * n + (c - 4)] & 1);
      const QRgb pixel = bitmap.pixel(c, r);
      ASSERT_TRUE(dark ? IsBlack(pixel) : IsWhite(pixel)) << "column " << c << " row " << r;
    }
  }
  EXPECT_TRUE(ui.lblErrorQR->isHidden());
  EXPECT_EQ(FormatPairingPayload("10.0.0.2", "3", "17"), "10.0.0.2WpId=3EmpId=17");
}

// A 29 by 29 pattern that is not symmetric, so that a swapped row and column would show.
QImage Pattern29() {
  QImage image(29, 29, QImage::Format_RGB32);
  for (int r = 0; r < 29; ++r) {
    for (int c = 0; c < 29; ++c)
      image.setPixel(c, r, (c < r || c % 7 == 0) ? 0xFF000000u : 0xFFFFFFFFu);
  }
  return image;
}

struct PaintCase {
  QSize box;
  QRect code;
};

TEST_F(WindowTest, PaintScalesToTheShorterSideAtTopLeft) {
  const QImage saved = window->QRCodeBitmap();
  const QImage pattern = Pattern29();
  TfrmQrCodeTestAccess::SetBitmap(*window, pattern);
  for (const PaintCase& k :
       {PaintCase{{290, 400}, {0, 0, 290, 290}}, PaintCase{{400, 290}, {0, 0, 290, 290}}}) {
    QImage canvas(k.box, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    {
      QPainter painter(&canvas);
      window->pbPaint(painter, k.box);
    }
    for (int y = 0; y < k.box.height(); ++y) {
      for (int x = 0; x < k.box.width(); ++x) {
        const QRgb pixel = canvas.pixel(x, y);
        if (k.code.contains(x, y)) {
          const QRgb module = pattern.pixel(x * 29 / k.code.width(), y * 29 / k.code.height());
          ASSERT_EQ(pixel & 0xFFFFFFu, module & 0xFFFFFFu) << x << "," << y;
        } else {
          ASSERT_TRUE(IsWhite(pixel)) << x << "," << y;
        }
      }
    }
  }
  // Before any code exists the box is plain white.
  TfrmQrCodeTestAccess::SetBitmap(*window, QImage());
  QImage canvas(QSize(120, 80), QImage::Format_RGB32);
  canvas.fill(Qt::red);
  {
    QPainter painter(&canvas);
    window->pbPaint(painter, canvas.size());
  }
  EXPECT_EQ(canvas.pixel(0, 0) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(canvas.pixel(119, 79) & 0xFFFFFFu, 0xFFFFFFu);
  TfrmQrCodeTestAccess::SetBitmap(*window, saved);
}

TEST_F(WindowTest, LaterCallsTakeOnlyTheIds) {
  Call(kHost, "3", "17");
  const QImage first = window->QRCodeBitmap();
  TDM* dm = TDM::Instance();
  const auto port = dm->HttpPort();

  // A new employee: a new code; the other parameters of a later call are ignored.
  Call("other.example", "3", "18");
  EXPECT_EQ(TDM::Instance(), dm);
  EXPECT_EQ(dm->HttpPort(), port);
  EXPECT_NE(window->QRCodeBitmap(), first);
  EXPECT_TRUE(window->LogLines().contains("IdEmp: 18"));
  EXPECT_FALSE(window->LogLines().filter("IP сервера БД").filter("other.example").size() > 0);
  EXPECT_EQ(window->Session().current().Fhost, kHost);
  EXPECT_EQ(window->Session().current().fEmpId, "18");
  const QImage second = window->QRCodeBitmap();

  // No workplace: the previous code stays, the page shows the red text, the log says why.
  const qsizetype before = window->LogLines().size();
  Call(kHost, "", "19");
  EXPECT_EQ(window->QRCodeBitmap(), second);
  EXPECT_FALSE(ui.lblErrorQR->isHidden());
  EXPECT_EQ(ui.lblErrorQR->text(), "Нет информации о данном рабочем месте");
  EXPECT_EQ(ui.lblErrorQR->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(
      window->LogLines()
          .mid(before)
          .filter(": во время операции: Считывание данных рабочего места; возникла ошибка: Нет "
                  "информации о данном рабочем месте")
          .size(),
      1);
  EXPECT_EQ(ui.TabControl->currentWidget(), ui.tsLog);

  // The workplace is back: the code is built again and the text is gone.
  Call(kHost, "3", "17");
  EXPECT_EQ(window->QRCodeBitmap(), first);
  EXPECT_TRUE(ui.lblErrorQR->isHidden());
}

TEST_F(WindowTest, ClosingOnlyHidesAndEndsTheModalDisplay) {
  const qsizetype before = window->LogLines().size();
  QTimer::singleShot(50, window, [] {
    ASSERT_TRUE(window->isVisible());
    QTest::mouseClick(ui.lblHide, Qt::LeftButton);
  });
  window->exec();  // returns once "закрыть окно" is clicked
  EXPECT_TRUE(window->isHidden());
  EXPECT_EQ(TfrmQrCode::Instance(), window);
  EXPECT_EQ(window->LogLines().size(), before)
      << window->LogLines().mid(before).join("\n").toStdString();

  // Shown again: the same window with its earlier lines.
  QTimer::singleShot(50, window, [] { window->close(); });
  window->exec();
  EXPECT_TRUE(window->isHidden());
  EXPECT_GE(window->LogLines().size(), before);
}

TEST_F(WindowTest, AHostProgramReachesTheWindowByTheNamesItOffers) {
  ASSERT_TRUE(window->inherits(window_meta::kClassName));
  const QStringList all = window->LogLines();
  QStringList lines;
  ASSERT_TRUE(QMetaObject::invokeMethod(window, window_meta::kLogLinesFrom, Qt::DirectConnection,
                                        Q_RETURN_ARG(QStringList, lines), Q_ARG(int, 2)));
  EXPECT_EQ(lines, all.mid(2));
  ASSERT_TRUE(QMetaObject::invokeMethod(window, window_meta::kLogLinesFrom, Qt::DirectConnection,
                                        Q_RETURN_ARG(QStringList, lines),
                                        Q_ARG(int, static_cast<int>(all.size()))));
  EXPECT_TRUE(lines.isEmpty());

  QString payload;
  ASSERT_TRUE(QMetaObject::invokeMethod(window, window_meta::kPairingPayload, Qt::DirectConnection,
                                        Q_RETURN_ARG(QString, payload)));
  EXPECT_EQ(payload.toStdString(), platform::firstLocalIPv4() + "WpId=3EmpId=17");

  ui.TabControl->setCurrentWidget(ui.tsLog);
  QImage image;
  ASSERT_TRUE(QMetaObject::invokeMethod(window, window_meta::kQrCodePageImage, Qt::DirectConnection,
                                        Q_RETURN_ARG(QImage, image)));
  EXPECT_EQ(ui.TabControl->currentWidget(), ui.tsQrCode);
  EXPECT_EQ(image.size(), window->size() * window->devicePixelRatio());
}

}  // namespace
