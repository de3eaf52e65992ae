#pragma once
// TfrmQrCode: the control window, the Qt front end over the host session (host/HostView.h).
//
// One window per process (GetInstance), created by the first call of the entry and never
// destroyed while the library is loaded; closing it only hides it. It shows the pairing code the
// session builds, the session's log and the notification options. The session runs the service
// and holds the host parameters; the window shows its log and its pairing code as the entry
// hands them over (EntryCall), and runs its notification options (host/NotificationOptions.h).
//
// Threads: the window and every handler run on the thread that created it, the host's calling
// thread. sendMessage and AddLog may be called from anywhere: they go to the session's log, whose
// lines the window hands to its own thread and appends there, in the order received, also while
// it is hidden.
//
// Memory: the log keeps its last WindowLogLines lines (a deployment setting); older ones leave
// the widget. Fewer than that wait for the window's thread (host/PendingLog.h), with one queued
// event for all of them: when more come before it runs (a flood, or a host that runs no event
// loop for a while), the oldest waiting ones are dropped and the log shows "пропущено строк лога:
// <n>" in their place.
//
// The window needs a Qt application object; EnsureApplication() creates one when the host is not
// a Qt program. A host program that loaded the plug-in reaches the window by the names of
// host/WindowMeta.h.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "host/HostSession.h"
#include "host/HostView.h"
#include "host/NotificationOptions.h"
#include "host/PendingLog.h"

class QCheckBox;
class QFrame;
class QPainter;
class QPushButton;
class QTabWidget;
class QTextEdit;
class TfrmQrCode;

// The paint box of the pairing code's page: it paints through the window's pbPaint.
class TPaintBox : public QWidget {
 public:
  TPaintBox(TfrmQrCode& aOwner, QWidget* aParent);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  TfrmQrCode& fOwner;
};

// A label that reports clicks (the bottom panel's "закрыть окно").
class TClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
};

class TfrmQrCode : public QDialog, public IHostView {
  Q_OBJECT
 public:
  // The entry without its show step (EntryCall with this window as the front end): creates the
  // host session and the window on the first call, then hands every call to the session
  // (THostSession::Call: the first call starts the service; every call takes the ids, writes the
  // information block, rebuilds the pairing code and re-provisions the waiter account). Returns the
  // window (never null). Runs on the host's calling thread.
  static TfrmQrCode* GetInstance(const std::string& aHostName, const std::string& aDBName,
                                 const std::string& aPort, const std::string& aUserName,
                                 const std::string& aUserPas, const std::string& aTempPath,
                                 const std::string& aWpId, const std::string& aEmpId);
  // The window if GetInstance has created it, else null.
  static TfrmQrCode* Instance();

  // Creates the process's QApplication when none exists (offscreen when there is no display).
  static void EnsureApplication();

  // The front end's part for the entry (host/HostView.h). ShowModal: exec(). LogLine: any thread
  // (see above).
  void ShowModal() override;
  void CloseAndHide() override;
  void LogLine(const THostSession::TLogLine& aLine) override;
  void PairingChanged(const THostSession::TPairingEvent& aEvent) override;

  // The session's log: the text as a new line, unchanged; an error line (operation, error
  // text), which also selects the log page. Thread-safe (see above).
  void sendMessage(const std::string& aMessage);
  void AddLog(const std::string& aOperation, const std::string& aMes);

  // The session this window shows.
  THostSession& Session() const { return fSession; }

  // The pairing code's bitmap: one pixel per module, quiet zone included; empty until the
  // first successful build.
  const QImage& QRCodeBitmap() const { return fQRCodeBitmap; }
  // Paints the pairing code into a box of the given size (the paint box's handler).
  void pbPaint(QPainter& aPainter, const QSize& aBox) const;

  // The log's lines, as plain text, oldest first (the last WindowLogLines of them).
  QStringList LogLines() const;

  // For host programs (host/WindowMeta.h).
  Q_INVOKABLE QStringList LogLinesFrom(int aFirst) const;
  Q_INVOKABLE QImage QrCodePageImage();
  Q_INVOKABLE QString PairingPayload() const { return fPairingPayload; }

  // The notification options of the page "Дополнительно" (NotificationOptions.cpp). FormActivate
  // runs each time the window becomes the active window; cbLocalNotificationClick on every state
  // change of the check box (a click, or FormActivate changing it); btnPushTestClick on a click.
  void FormActivate();
  void cbLocalNotificationClick();
  void btnPushTestClick();

 signals:
  // Lines are waiting in fPending (emitted from any thread, received on the window's).
  void linesPending();

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;  // activation: FormActivate

 private:
  explicit TfrmQrCode(THostSession& aSession);
  ~TfrmQrCode() override;
  friend class TfrmQrCodeTestAccess;
  friend IHostView* MakeFrontEnd(THostSession& aSession);  // the one window

  void BuildLayout();
  void ConnectNotificationOptions();
  void FormCreate();
  bool FormCloseQuery();
  void lblHideClick();

  void DrainLines();
  void AppendLine(const QString& aLine);

  void ShowQrStatus(const std::string& aText, int aColor);

  THostSession& fSession;
  TNotificationOptions fOptions{fSession};

  // Controls, named as the window's form names them (their object names too).
  QLabel* lbl1 = nullptr;
  QTabWidget* TabControl = nullptr;
  QWidget* tsQrCode = nullptr;
  QWidget* tsAddition = nullptr;
  QWidget* tsLog = nullptr;
  TPaintBox* pb = nullptr;
  QLabel* lblErrorQR = nullptr;
  QCheckBox* cbLocalNotification = nullptr;
  QPushButton* btnPushTest = nullptr;
  QTextEdit* mmLog = nullptr;
  QFrame* pnlStatus = nullptr;
  TClickLabel* lblHide = nullptr;

  // The lines the log keeps, and those on their way to it.
  const int fMaxLines;
  TPendingLog fPending;
  bool fHasLines = false;  // window thread only

  QImage fQRCodeBitmap;
  QString fPairingPayload;  // of fQRCodeBitmap
};
