#pragma once
// TfrmQrCode: the control window, the holder of the host's parameters and the start-up sequence.
//
// One window per process (GetInstance), created by the first call of the entry and never
// destroyed while the library is loaded; closing it only hides it. It shows the pairing code,
// the service's log and the notification options, and it is the source of the host parameters
// that the service core reads (IHostParams, registered before any server starts).
//
// Threads: the window and every handler run on the thread that created it, the host's calling
// thread. Two calls may come from anywhere: sendMessage (the status sink of the servers and the
// poller; the line is handed to the window's thread and appended there, in the order received,
// also while the window is hidden) and current() (IHostParams; a copy under fParamsLock). Each
// line also goes to standard error at once, from the caller's thread, when the host asked for
// that (platform/LogEcho.h).
//
// The window needs a Qt application object; EnsureApplication() creates one when the host is not
// a Qt program.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "data/HostParams.h"

class QCheckBox;
class QFrame;
class QPainter;
class QPushButton;
class QTabWidget;
class QTextEdit;
class TWaiterAccount;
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

class TfrmQrCode : public QDialog, public IHostParams {
  Q_OBJECT
 public:
  // Creates the singletons on the first call (window, data module, servers), then on every call
  // takes the ids, writes the information block, rebuilds the pairing code and re-provisions
  // the waiter account. Returns the window (never null). Runs on the host's calling thread.
  static TfrmQrCode* GetInstance(const std::string& aHostName, const std::string& aDBName,
                                 const std::string& aPort, const std::string& aUserName,
                                 const std::string& aUserPas, const std::string& aTempPath,
                                 const std::string& aWpId, const std::string& aEmpId);
  // The window if GetInstance has created it, else null.
  static TfrmQrCode* Instance();

  // Creates the process's QApplication when none exists (offscreen when there is no display).
  static void EnsureApplication();

  // The entry's call when the window is not to be shown: the close query, nothing more.
  void CloseAndHide();

  // Appends the text, unchanged, as a new line of the log. Thread-safe (see above).
  void sendMessage(const std::string& aMessage);
  // Appends an error line (operation, error text) and selects the log page. Thread-safe like
  // sendMessage.
  void AddLog(const std::string& aOperation, const std::string& aMes);

  // IHostParams
  THostParams current() const override;

  // The pairing code's bitmap: one pixel per module, quiet zone included; empty until the
  // first successful build.
  const QImage& QRCodeBitmap() const { return fQRCodeBitmap; }
  // Paints the pairing code into a box of the given size (the paint box's handler).
  void pbPaint(QPainter& aPainter, const QSize& aBox) const;

  // Controls, named as the window's form names them (tests and Part owners reach them here).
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

  // The log's lines, as plain text, oldest first.
  QStringList LogLines() const;

  // The notification options of the page "Дополнительно" (NotificationOptions.cpp). FormActivate
  // runs each time the window becomes the active window; cbLocalNotificationClick on every state
  // change of the check box (a click, or FormActivate changing it); btnPushTestClick on a click.
  void FormActivate();
  void cbLocalNotificationClick();
  void btnPushTestClick();

 signals:
  // Lines are waiting in fPendingLines (emitted from any thread, received on the window's).
  void linesPending();

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;  // activation: FormActivate

 private:
  TfrmQrCode(const std::string& aHostName, const std::string& aDBName, const std::string& aPort,
             const std::string& aUserName, const std::string& aUserPas,
             const std::string& aTempPath, const std::string& aWpId);
  ~TfrmQrCode() override;
  friend class TfrmQrCodeTestAccess;

  void BuildLayout();
  void ConnectNotificationOptions();
  void FormCreate();
  bool FormCloseQuery();
  void lblHideClick();
  struct TPendingLine {
    QString text;
    bool selectLog;
  };
  void Enqueue(QString aLine, bool aSelectLog);
  void DrainLines();
  void AppendLine(const QString& aLine);

  // Steps 5 to 11 of the start-up sequence.
  void Refresh(const std::string& aWpId, const std::string& aEmpId);

  // Pairing code
  void ShowQrCode();
  void BuildQrCode();
  bool CheckWorkplace();
  void ShowQrStatus(const std::string& aText, int aColor);

  // Database connections and the waiter account (delegated to TWaiterAccount)
  bool ConnectDatabase(const std::string& aHost, const std::string& aDatabase,
                       const std::string& aUser, const std::string& aPassword,
                       const std::string& aPort);
  bool DropWaiterAccount();
  void CreateWaiterAccount();
  void ExecGrantStatement(const std::string& aSql);

  // Host parameters. Written on the window's thread; read elsewhere through current().
  mutable std::mutex fParamsLock;
  std::string Fhost;
  std::string FDBName;
  std::string FPort;
  std::string FUserName;
  std::string FUserPass;
  std::string fTempPath;
  std::string fWpId;
  std::string fEmpId;

  // Lines on their way to the log, in the order received. Guarded by fLinesLock.
  std::mutex fLinesLock;
  std::deque<TPendingLine> fPendingLines;
  bool fHasLines = false;  // window thread only

  QImage fQRCodeBitmap;
  std::unique_ptr<TWaiterAccount> fAccount;
};
