/*
 * Builds the control window's widgets in code and feeds them from the host session. Log lines may
 * come from any thread: they wait in fPending, are drained on the window's thread and end as text
 * blocks in mmLog. Pairing events arrive as a state: a finished code becomes a small bitmap that
 * the paint box asks the window to scale and draw, and a failure becomes a text laid over it. The
 * Qt application must exist before the window, and the widgets before the signals are connected.
 * Closing goes through closeEvent, which hides the window and ends its modal loop.
 */
#include "host/uQrCode.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "host/HostTexts.h"
#include "host/QrSymbol.h"

namespace {

// Fixed sizes in pixels. Headline and status panel take 50 and 54 of the 549 rows, which leaves
// 445 for the tab pages between them.
constexpr int kClientWidth = 406;
constexpr int kClientHeight = 549;
constexpr int kHeadlineHeight = 50;
constexpr int kStatusHeight = 54;

// The window exists once per process and is never destroyed (the host may call the entry again
// at any time, and server threads report to it until the process ends).
TfrmQrCode* gWindow = nullptr;

// Tahoma at a pixel size; where Tahoma is not installed the font matcher takes the system's
// sans-serif.
QFont TahomaFont(int aPixelSize, bool aBold = false) {
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  // A pixel size, unlike a point size, does not grow with the screen's logical DPI, so texts keep
  // fitting the fixed pixel geometry set in BuildLayout.
  font.setPixelSize(aPixelSize);
  font.setBold(aBold);
  return font;
}

// Changes one role in a copy of the widget's own palette, so its other colours stay as they were.
void SetTextColor(QWidget* aWidget, const QColor& aColor) {
  QPalette palette = aWidget->palette();
  palette.setColor(QPalette::WindowText, aColor);
  aWidget->setPalette(palette);
}

QString Q(const std::string& aText) { return QString::fromStdString(aText); }
QString Q(const char* aText) { return QString::fromUtf8(aText); }

}  // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent* aEvent) {
  QLabel::mouseReleaseEvent(aEvent);
  // A click counts when the left button is released inside the label, so dragging off it before
  // letting go cancels the click.
  if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint())) {
    emit clicked();
  }
}

// Keeps a plain reference, so the window must outlive the box; it does, since the box sits in the
// window's own widget tree.
TPaintBox::TPaintBox(TfrmQrCode& aOwner, QWidget* aParent) : QWidget(aParent), fOwner(aOwner) {}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  fOwner.pbPaint(painter, size());
}

// ---------------------------------------------------------------------------------------------
// Creation

void TfrmQrCode::EnsureApplication() {
  // A host with its own application object keeps it. A bare QCoreApplication cannot carry widgets
  // and a second application object is not allowed, so that case throws before any window is made
  // and gWindow stays null.
  if (QCoreApplication::instance() != nullptr) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      throw std::runtime_error("the host's Qt application object does not support windows");
    }
    return;
  }
  // Without a display the window still exists (hidden, drawn offscreen) instead of ending the
  // host.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY") &&
      !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
    // Must be set before the QApplication is constructed, because the constructor picks the
    // platform plug-in.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals of this call.
  static int argc = 1;
  static char name[] = "trivodesk";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends, like the window.
  new QApplication(argc, argv);
}

// fMaxLines is declared before fPending and so is initialised first, which lets it size the queue.
// BuildLayout has to run before the connections, because the control pointers are null until then.
TfrmQrCode::TfrmQrCode(THostSession& aSession)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      fSession(aSession),
      fMaxLines(static_cast<int>(TPendingLog::WindowLogLines())),
      fPending(static_cast<std::size_t>(fMaxLines)) {
  setObjectName(QStringLiteral("frmQrCode"));
  BuildLayout();
  // Queued, so that DrainLines runs from the window thread's event loop even when a server thread
  // emits the signal.
  connect(this, &TfrmQrCode::linesPending, this, &TfrmQrCode::DrainLines, Qt::QueuedConnection);
  connect(lblHide, &TClickLabel::clicked, this, &TfrmQrCode::lblHideClick);
  ConnectNotificationOptions();
  FormCreate();
}

TfrmQrCode::~TfrmQrCode() = default;  // FormDestroy: the bitmap is a value

void TfrmQrCode::BuildLayout() {
  setWindowTitle(Q(host_texts::kCaption));
  setFont(TahomaFont(11));
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);
  const QColor highlight = palette().color(QPalette::Highlight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  lbl1 = new QLabel(Q(host_texts::kHeadline), this);
  lbl1->setObjectName(QStringLiteral("lbl1"));
  lbl1->setFixedHeight(kHeadlineHeight);
  lbl1->setAlignment(Qt::AlignCenter);
  lbl1->setWordWrap(true);
  lbl1->setFont(TahomaFont(21));
  // The fallback for Tahoma is wider: the headline then steps down until its two lines fit.
  for (int px = 20; px >= 14 && lbl1->heightForWidth(kClientWidth) > kHeadlineHeight; --px) {
    lbl1->setFont(TahomaFont(px));
  }
  SetTextColor(lbl1, highlight);
  column->addWidget(lbl1);

  TabControl = new QTabWidget(this);
  TabControl->setObjectName(QStringLiteral("TabControl"));
  column->addWidget(TabControl, 1);

  tsQrCode = new QWidget(TabControl);
  tsQrCode->setObjectName(QStringLiteral("tsQrCode"));
  auto* qrGrid = new QGridLayout(tsQrCode);
  qrGrid->setContentsMargins(0, 0, 0, 0);
  pb = new TPaintBox(*this, tsQrCode);
  pb->setObjectName(QStringLiteral("pb"));
  lblErrorQR = new QLabel(tsQrCode);
  lblErrorQR->setObjectName(QStringLiteral("lblErrorQR"));
  lblErrorQR->setAlignment(Qt::AlignCenter);
  lblErrorQR->setWordWrap(true);
  lblErrorQR->setFont(TahomaFont(21));
  SetTextColor(lblErrorQR, Qt::red);
  lblErrorQR->hide();
  // Both fill the page; the label lies over the code.
  qrGrid->addWidget(pb, 0, 0);
  qrGrid->addWidget(lblErrorQR, 0, 0);
  TabControl->addTab(tsQrCode, Q(host_texts::kPageQrCode));

  tsAddition = new QWidget(TabControl);
  tsAddition->setObjectName(QStringLiteral("tsAddition"));
  cbLocalNotification = new QCheckBox(Q(host_texts::kLocalNotification), tsAddition);
  cbLocalNotification->setObjectName(QStringLiteral("cbLocalNotification"));
  cbLocalNotification->setGeometry(16, 16, 233, 17);
  cbLocalNotification->setChecked(false);
  btnPushTest = new QPushButton(Q(host_texts::kPushTest), tsAddition);
  btnPushTest->setObjectName(QStringLiteral("btnPushTest"));
  btnPushTest->setGeometry(16, 48, 75, 25);
  btnPushTest->setEnabled(true);
  TabControl->addTab(tsAddition, Q(host_texts::kPageAddition));

  tsLog = new QWidget(TabControl);
  tsLog->setObjectName(QStringLiteral("tsLog"));
  auto* logBox = new QVBoxLayout(tsLog);
  logBox->setContentsMargins(3, 3, 3, 3);
  mmLog = new QTextEdit(tsLog);
  mmLog->setObjectName(QStringLiteral("mmLog"));
  mmLog->setReadOnly(true);
  mmLog->setAcceptRichText(true);
  mmLog->setFont(TahomaFont(11));
  mmLog->document()->setMaximumBlockCount(fMaxLines);  // one block a line; the oldest leave
  logBox->addWidget(mmLog);
  TabControl->addTab(tsLog, Q(host_texts::kPageLog));
  TabControl->setCurrentWidget(tsQrCode);

  pnlStatus = new QFrame(this);
  pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
  pnlStatus->setFixedHeight(kStatusHeight);
  auto* statusBox = new QVBoxLayout(pnlStatus);
  statusBox->setContentsMargins(4, 4, 4, 4);
  lblHide = new TClickLabel(Q(host_texts::kHide), pnlStatus);
  lblHide->setObjectName(QStringLiteral("lblHide"));
  lblHide->setAlignment(Qt::AlignCenter);
  lblHide->setFont(TahomaFont(21, /*aBold=*/true));
  lblHide->setCursor(Qt::PointingHandCursor);
  SetTextColor(lblHide, highlight);
  statusBox->addWidget(lblHide);
  column->addWidget(pnlStatus);
}

void TfrmQrCode::FormCreate() {
  // The version block is the session's first call's first output (THostSession::Call).
  fQRCodeBitmap = QImage();  // empty until the first build
}

// ---------------------------------------------------------------------------------------------
// The singleton

TfrmQrCode* TfrmQrCode::Instance() { return gWindow; }

// The window is not made here: EntryCall gets MakeFrontEnd as its factory, and that function sets
// the gWindow returned below.
TfrmQrCode* TfrmQrCode::GetInstance(const std::string& aHostName, const std::string& aDBName,
                                    const std::string& aPort, const std::string& aUserName,
                                    const std::string& aUserPas, const std::string& aTempPath,
                                    const std::string& aWpId, const std::string& aEmpId) {
  EntryCall(THostParams{aHostName, aDBName, aPort, aUserName, aUserPas, aTempPath, aWpId, aEmpId},
            &MakeFrontEnd);
  return gWindow;
}

// The application object comes first, since a QWidget cannot be constructed without one. gWindow
// is assigned after the constructor returns, so an exception from either step leaves it null. A
// further call would replace the pointer, so this must run once per process.
IHostView* MakeFrontEnd(THostSession& aSession) {
  TfrmQrCode::EnsureApplication();
  gWindow = new TfrmQrCode(aSession);
  return gWindow;
}

// Blocks the caller in a nested event loop until the dialog closes; queued log lines are drained
// in that loop.
void TfrmQrCode::ShowModal() { exec(); }

void TfrmQrCode::CloseAndHide() {
  // The close query always allows closing; a hidden window stays hidden.
  FormCloseQuery();
}

// ---------------------------------------------------------------------------------------------
// Closing

bool TfrmQrCode::FormCloseQuery() { return true; }

void TfrmQrCode::closeEvent(QCloseEvent* aEvent) {
  if (!FormCloseQuery()) {
    aEvent->ignore();
    return;
  }
  // The dialog hides itself and ends a modal display; it is not destroyed.
  QDialog::closeEvent(aEvent);
}

// Uses close() rather than hide(), so the label takes the same path through closeEvent as the
// title bar's button.
void TfrmQrCode::lblHideClick() { close(); }

void TfrmQrCode::showEvent(QShowEvent* aEvent) {
  if (QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    // Centres the window at each show, so a position the user dragged it to is not kept. On a free
    // area of 1920 x 1040 at the origin the centre is (959, 519), and the window goes to (756,
    // 245).
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(aEvent);
}

// ---------------------------------------------------------------------------------------------
// The log

void TfrmQrCode::sendMessage(const std::string& aMessage) { fSession.sendMessage(aMessage); }

void TfrmQrCode::AddLog(const std::string& aOperation, const std::string& aMes) {
  fSession.AddLog(aOperation, aMes);
}

void TfrmQrCode::LogLine(const THostSession::TLogLine& aLine) {
  // Queued even on the window's own thread, so that a line made there lands behind those already
  // waiting from other threads. A drain event that was posted earlier may then find nothing left,
  // which does no harm.
  const bool post = fPending.Add(aLine.text, aLine.error);
  if (QThread::currentThread() == thread()) {
    DrainLines();
  } else if (post) {
    emit linesPending();  // one queued event drains every line that comes until it runs
  }
}

void TfrmQrCode::DrainLines() {
  for (const TPendingLog::TLine& line : fPending.Take()) {
    AppendLine(Q(line.text));
    if (line.selectLog) TabControl->setCurrentWidget(tsLog);
  }
}

void TfrmQrCode::AppendLine(const QString& aLine) {
  // Inserted as plain text: a status line is shown as it stands, never read as markup.
  QTextCursor cursor(mmLog->document());
  // A new document already holds one empty block, and the first line goes into it; fHasLines keeps
  // a blank line from appearing on top. A line feed inside the text starts a further block, which
  // counts against fMaxLines and is an entry of its own in LogLinesFrom.
  cursor.movePosition(QTextCursor::End);
  if (fHasLines) cursor.insertBlock();
  cursor.insertText(aLine);
  fHasLines = true;
  // Scrolls to the newest line and drops any selection the user had made in the log.
  mmLog->moveCursor(QTextCursor::End);
}

QStringList TfrmQrCode::LogLines() const { return LogLinesFrom(0); }

QStringList TfrmQrCode::LogLinesFrom(int aFirst) const {
  QStringList lines;
  // Without this test the empty block of a fresh document would be returned as one empty line.
  if (!fHasLines) return lines;
  // aFirst counts from the oldest line still kept, so a given index moves on once old lines leave:
  // with a limit of 100, index 0 is the second line after 101 lines. A negative value reads from
  // the start, and one past the end gives an empty list. Lines still waiting in fPending are not
  // included.
  for (QTextBlock block = mmLog->document()->findBlockByNumber(std::max(aFirst, 0));
       block.isValid(); block = block.next()) {
    lines << block.text();
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// The pairing code

void TfrmQrCode::PairingChanged(const THostSession::TPairingEvent& aEvent) {
  switch (aEvent.state) {
    case THostSession::TPairingState::Building:
      // The QR code page is the active page at the start of each build; the waiting text shows
      // until the workplace is checked.
      TabControl->setCurrentWidget(tsQrCode);
      ShowQrStatus(aEvent.text, 1);
      // The Built case does not touch the label, so the error text of an earlier failure has to be
      // hidden here or it would lie over the new code.
      lblErrorQR->hide();
      break;
    case THostSession::TPairingState::Failed:
      ShowQrStatus(aEvent.text, 0);  // the previous code stays
      break;
    case THostSession::TPairingState::Built: {
      const TQrMatrix& matrix = aEvent.code;
      QImage bitmap(matrix.size(), matrix.size(), QImage::Format_RGB32);
      for (int row = 0; row < matrix.size(); ++row) {
        for (int column = 0; column < matrix.size(); ++column) {
          bitmap.setPixel(column, row, matrix.isDark(column, row) ? 0xFF000000u : 0xFFFFFFFFu);
        }
      }
      // Bitmap and payload are replaced together on the window's thread, so PairingPayload()
      // matches the code on show. update() schedules the repaint.
      fQRCodeBitmap = std::move(bitmap);
      fPairingPayload = Q(aEvent.text);
      pb->update();
      break;
    }
  }
}

QImage TfrmQrCode::QrCodePageImage() {
  // The page is switched before the grab because only the current page is drawn; the user sees the
  // switch too. The grab also works while the window is hidden.
  TabControl->setCurrentWidget(tsQrCode);
  ensurePolished();
  return grab().toImage();
}

// aColor 0 is red for failures and 1 is black for waiting; another value leaves the colour as it
// was.
void TfrmQrCode::ShowQrStatus(const std::string& aText, int aColor) {
  lblErrorQR->setAlignment(Qt::AlignCenter);
  if (aColor == 0) SetTextColor(lblErrorQR, Qt::red);
  if (aColor == 1) SetTextColor(lblErrorQR, Qt::black);
  lblErrorQR->show();
  lblErrorQR->setText(Q(aText));
}

void TfrmQrCode::pbPaint(QPainter& aPainter, const QSize& aBox) const {
  aPainter.fillRect(QRect(QPoint(0, 0), aBox), Qt::white);
  if (fQRCodeBitmap.width() < 1 || fQRCodeBitmap.height() < 1) return;
  // The shorter side of the box sets the scale, which fits because the bitmap is square. A bitmap
  // of 25 pixels in a box of 300 x 400 gets scale 12 and is drawn as 300 x 300 from the top left
  // corner, with the rest left white. Truncating the size keeps it from growing past the box.
  const double scale = aBox.height() > aBox.width()
                           ? static_cast<double>(aBox.width()) / fQRCodeBitmap.width()
                           : static_cast<double>(aBox.height()) / fQRCodeBitmap.height();
  const QRect target(0, 0, static_cast<int>(std::trunc(fQRCodeBitmap.width() * scale)),
                     static_cast<int>(std::trunc(fQRCodeBitmap.height() * scale)));
  // Modules stay sharp: no smoothing between pixels.
  aPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  aPainter.drawImage(target, fQRCodeBitmap);
}
