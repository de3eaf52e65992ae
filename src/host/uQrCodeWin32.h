#pragma once
// TfrmQrCode: the control window on Windows, a native Win32 front end over the host session
// (host/HostView.h), as the Qt window (host/uQrCode.h) is on Linux; a plug-in has one or the
// other.
//
// One window per process (MakeFrontEnd), created by the first call of the entry on the host's
// calling thread and never destroyed while the library is loaded; closing it only hides it. It
// shows the pairing code the session builds (drawn module by module from the symbol's matrix), the
// session's log and the notification options (host/NotificationOptions.h). Its texts are UTF-8 in
// the core and go to the wide-character API as UTF-16.
//
// Threads: the window and every handler run on the thread that created it. LogLine may be called
// from any thread: the line waits in a TPendingLog (host/PendingLog.h: bounded, the dropped ones
// counted in one line) and one posted message brings the waiting lines to the window's thread,
// whose message loop appends them (the host's own loop, or the modal display's), also while the
// window is hidden. The log control keeps the last WindowLogLines lines.

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "host/HostSession.h"
#include "host/HostView.h"
#include "host/NotificationOptions.h"
#include "host/PendingLog.h"
#include "host/QrSymbol.h"

class TfrmQrCode : public IHostView {
 public:
  // The window of the process once MakeFrontEnd has made it, else null.
  static TfrmQrCode* Instance();

  // host/HostView.h. ShowModal runs the window's own message loop until the window is closed;
  // the host's other windows of this thread are disabled meanwhile.
  void ShowModal() override;
  void CloseAndHide() override;
  void LogLine(const THostSession::TLogLine& aLine) override;
  void PairingChanged(const THostSession::TPairingEvent& aEvent) override;

  // The top-level window and its controls, named as the form names them.
  HWND Handle() const { return fWindow; }
  HWND Control(const char* aName) const;

  // Paints the pairing code into a box of the given size: white, and the code's modules from the
  // top left corner, as large as the shorter side allows (the paint box's handler).
  void pbPaint(HDC aDC, int aWidth, int aHeight) const;

  // The notification options of the page "Дополнительно" (as the Qt window's).
  void FormActivate();
  void cbLocalNotificationClick();
  void btnPushTestClick();

 private:
  explicit TfrmQrCode(THostSession& aSession);
  ~TfrmQrCode() override = default;  // never destroyed
  friend IHostView* MakeFrontEnd(THostSession& aSession);

  static LRESULT CALLBACK WindowProc(HWND aWindow, UINT aMessage, WPARAM aW, LPARAM aL);
  static LRESULT CALLBACK PageProc(HWND aWindow, UINT aMessage, WPARAM aW, LPARAM aL);
  static LRESULT CALLBACK PaintBoxProc(HWND aWindow, UINT aMessage, WPARAM aW, LPARAM aL);
  LRESULT OnMessage(UINT aMessage, WPARAM aW, LPARAM aL);

  void BuildLayout();
  void SelectPage(int aIndex);
  void Center();
  bool FormCloseQuery();
  void lblHideClick();
  void DrainLines();
  void AppendLine(const std::string& aLine);
  void ShowQrStatus(const std::string& aText, COLORREF aColor);

  THostSession& fSession;
  TNotificationOptions fOptions{fSession};
  const DWORD fThread;

  HWND fWindow = nullptr;
  HWND lbl1 = nullptr;
  HWND TabControl = nullptr;
  HWND tsQrCode = nullptr;
  HWND tsAddition = nullptr;
  HWND tsLog = nullptr;
  HWND pb = nullptr;
  HWND lblErrorQR = nullptr;
  HWND cbLocalNotification = nullptr;
  HWND btnPushTest = nullptr;
  HWND mmLog = nullptr;
  HWND pnlStatus = nullptr;
  HWND lblHide = nullptr;
  HFONT fFont = nullptr;
  HFONT fLargeFont = nullptr;
  HFONT fBoldFont = nullptr;
  HFONT fLogFont = nullptr;
  COLORREF fErrorColor = RGB(255, 0, 0);
  bool fModal = false;

  // The log: lines waiting for this thread, and the lengths (UTF-16, line break included) of the
  // lines the control holds, oldest first, so that the oldest can leave it.
  TPendingLog fPending;
  const std::size_t fMaxLines;
  std::deque<std::size_t> fLineLengths;

  TQrMatrix fQRCodeBitmap;  // the code shown, quiet zone included; empty until the first build
};
