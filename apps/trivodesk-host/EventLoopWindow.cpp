// The main loop with the window: the event loop of the plug-in's Qt application object. The
// program makes no application object itself; it reaches the window through Qt's meta-object
// system by the names the window offers (host/WindowMeta.h), because the plug-in exports only its
// entry.

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include "EventLoop.h"
#include "host/WindowMeta.h"

namespace {

void (*gAfterStart)() = nullptr;

void QueueAfterStart() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), gAfterStart, Qt::QueuedConnection);
}

// The plug-in's control window, or null before the entry has made it.
QWidget* Window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits(window_meta::kClassName)) return w;
  }
  return nullptr;
}

}  // namespace

namespace hostloop {

void BeforeFirstCall(bool aShow, void (*aAfterStart)()) {
  if (!aShow) return;
  gAfterStart = aAfterStart;
  qAddPreRoutine(QueueAfterStart);
}

void Run() {
  if (QCoreApplication::instance() != nullptr) QApplication::exec();
}

void Stop() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }
}

bool WriteSnapshot(const std::string& aFile) {
  QWidget* window = Window();
  if (window == nullptr) return false;
  QImage image;
  if (!QMetaObject::invokeMethod(window, window_meta::kQrCodePageImage, Qt::DirectConnection,
                                 Q_RETURN_ARG(QImage, image))) {
    return false;
  }
  return image.save(QString::fromStdString(aFile), "PNG");
}

void AddTrayIcon(std::function<void()> aShowWindow) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  auto* tray = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  tray->setToolTip(QStringLiteral("TrivoDesk"));
  auto showWindow = [aShowWindow] {
    if (QApplication::activeModalWidget() != nullptr) return;  // it is shown already
    aShowWindow();
  };
  auto* menu = new QMenu();
  QObject::connect(menu->addAction(QStringLiteral("Show the TrivoDesk window")),
                   &QAction::triggered, showWindow);
  tray->setContextMenu(menu);
  QObject::connect(
      tray, &QSystemTrayIcon::activated, [showWindow](QSystemTrayIcon::ActivationReason aReason) {
        if (aReason == QSystemTrayIcon::Trigger || aReason == QSystemTrayIcon::DoubleClick) {
          showWindow();
        }
      });
  tray->show();
}

}  // namespace hostloop
