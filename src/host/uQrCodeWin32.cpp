/*
 * Builds a fixed-size window with three tab pages and turns session events into what those pages
 * show. The constructor publishes gWindow before it creates anything, because the pages and the
 * paint box find the object through that pointer, while the top-level window finds it through its
 * user data. Page notifications and the window's own messages meet in OnMessage. Log lines go
 * through fPending to DrainLines on the creating thread; pairing events change the label or the
 * stored matrix, which pbPaint draws at the next paint. Closing hides the window and clears
 * fModal, ending ShowModal's loop.
 */
#include "host/uQrCodeWin32.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/HostTexts.h"
#include "platform/win32/WideText.h"

namespace {

// Client-area pixels; the constructor adds the frame. The tab control gets the height that the
// headline and status strips leave: 549 - 50 - 54 = 445.
constexpr int kClientWidth = 406;
constexpr int kClientHeight = 549;
constexpr int kHeadlineHeight = 50;
constexpr int kStatusHeight = 54;
constexpr int kStatusMargin = 4;

// Posted when log lines wait for the window's thread.
constexpr UINT kLinesPending = WM_APP + 1;

// Starting at 100 keeps these ids clear of the standard dialog ids such as IDCANCEL (2), which
// arrive in the same WM_COMMAND switch.
enum TControlId : int {
  kIdTabControl = 100,
  kIdLocalNotification,
  kIdPushTest,
  kIdLog,
  kIdHide,
  kIdErrorQR,
};

constexpr const wchar_t* kWindowClass = L"TrivoDeskQrCode";
constexpr const wchar_t* kPageClass = L"TrivoDeskPage";
constexpr const wchar_t* kPaintBoxClass = L"TrivoDeskPaintBox";

TfrmQrCode* gWindow = nullptr;

std::wstring W(const char* aText) { return platform::win32::widen(aText); }
std::wstring W(const std::string& aText) { return platform::win32::widen(aText); }

// The module the window's code is in (the plug-in's DLL, or a test program).
HINSTANCE OwnModule() {
  // Looking the module up by an address inside it gives the DLL when this code is in one, where
  // GetModuleHandle(nullptr) would give the host's executable. The reference count stays
  // unchanged, so no FreeLibrary is owed.
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

// Tahoma at a pixel size (the character height); Windows substitutes its own where Tahoma is
// missing.
HFONT TahomaFont(int aPixelSize, bool aBold = false, BYTE aCharset = DEFAULT_CHARSET) {
  // The minus sign asks for a character height; a positive value would mean the cell height,
  // internal leading included, and give smaller letters.
  return ::CreateFontW(-aPixelSize, 0, 0, 0, aBold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       aCharset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// The flag is set after the whole loop, so a pass that throws midway can be repeated; the classes
// it did register then report ERROR_CLASS_ALREADY_EXISTS, which is accepted.
void RegisterClasses(HINSTANCE aModule, WNDPROC aWindow, WNDPROC aPage, WNDPROC aPaintBox) {
  static bool registered = false;
  if (registered) return;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  const struct {
    const wchar_t* name;
    WNDPROC proc;
    HBRUSH background;
  } classes[] = {
      {kWindowClass, aWindow, ::GetSysColorBrush(COLOR_BTNFACE)},
      {kPageClass, aPage, ::GetSysColorBrush(COLOR_BTNFACE)},
      {kPaintBoxClass, aPaintBox, nullptr},
  };
  for (const auto& c : classes) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = c.proc;
    wc.hInstance = aModule;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Null for the paint box, whose procedure fills the whole box itself; erasing first would
    // flicker.
    wc.hbrBackground = c.background;
    wc.lpszClassName = c.name;
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw std::runtime_error("RegisterClassEx: " + platform::win32::errorText(::GetLastError()));
    }
  }
  registered = true;
}

// Throws on failure, so callers store the handle unchecked. For a child window the menu parameter
// carries the control id. The font has to be sent, because controls otherwise start with the
// system font.
HWND Child(const wchar_t* aClass, const std::wstring& aText, DWORD aStyle, int aX, int aY,
           int aWidth, int aHeight, HWND aParent, int aId, HFONT aFont) {
  HWND child = ::CreateWindowExW(0, aClass, aText.c_str(), WS_CHILD | WS_VISIBLE | aStyle, aX, aY,
                                 aWidth, aHeight, aParent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(aId)), OwnModule(),
                                 nullptr);
  if (child == nullptr) {
    throw std::runtime_error("CreateWindowEx: " + platform::win32::errorText(::GetLastError()));
  }
  ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(aFont), FALSE);
  return child;
}

// The host's windows that a modal display disables.
struct TCollect {
  HWND own;
  std::vector<HWND>* windows;
};
BOOL CALLBACK CollectEnabled(HWND aWindow, LPARAM aCollect) {
  auto* c = reinterpret_cast<TCollect*>(aCollect);
  // Hidden or already disabled windows are left out, so that ShowModal does not later enable one
  // that the host itself had turned off.
  if (aWindow != c->own && ::IsWindowVisible(aWindow) && ::IsWindowEnabled(aWindow)) {
    c->windows->push_back(aWindow);
  }
  return TRUE;
}

RECT ClientRect(HWND aWindow) {
  RECT r{};
  ::GetClientRect(aWindow, &r);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TfrmQrCode* TfrmQrCode::Instance() { return gWindow; }

IHostView* MakeFrontEnd(THostSession& aSession) {
  // A process without a desktop to make windows on (a service, Wine without a display) still
  // serves the phones: the session runs without a front end then.
  try {
    return new TfrmQrCode(aSession);
  } catch (const std::exception& e) {
    // The constructor has published the pointer before it threw, and the object it names is gone
    // by now.
    gWindow = nullptr;
    aSession.AddLog(host_texts::kOpCreateWindow, e.what());
    return nullptr;
  }
}

TfrmQrCode::TfrmQrCode(THostSession& aSession)
    : fSession(aSession),
      fThread(::GetCurrentThreadId()),
      fPending(TPendingLog::WindowLogLines()),
      fMaxLines(TPendingLog::WindowLogLines()) {
  gWindow = this;  // the controls' notifications reach it from its first paint on
  RegisterClasses(OwnModule(), &WindowProc, &PageProc, &PaintBoxProc);
  fFont = TahomaFont(11);
  fLargeFont = TahomaFont(21);
  fBoldFont = TahomaFont(21, /*aBold=*/true);
  fLogFont = TahomaFont(11, false, RUSSIAN_CHARSET);
  // A fixed-size dialog window: no resizing, no minimise or maximise.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  // AdjustWindowRectEx moves the edges outward by caption and borders, so left and top turn
  // negative and the window's size is the difference of the edges.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  // The last argument comes back in WM_NCCREATE, where WindowProc stores it. Until fWindow is
  // assigned here, WindowProc leaves the creation messages to DefWindowProc.
  fWindow = ::CreateWindowExW(exStyle, kWindowClass, W(host_texts::kCaption).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, OwnModule(), this);
  if (fWindow == nullptr) {
    throw std::runtime_error("CreateWindowEx: " + platform::win32::errorText(::GetLastError()));
  }
  ::SendMessageW(fWindow, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
  // A constructor that throws runs no destructor, so the window already made has to be destroyed
  // here.
  try {
    BuildLayout();
  } catch (...) {
    // No message may reach this object once it is gone.
    ::SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
    ::DestroyWindow(fWindow);
    throw;
  }
  Center();
  // FormCreate: the version block is the session's first call's first output; the code is empty
  // until the first build.
}

void TfrmQrCode::BuildLayout() {
  lbl1 = Child(L"STATIC", W(host_texts::kHeadline), SS_CENTER, 0, 4, kClientWidth,
               kHeadlineHeight - 4, fWindow, 0, fLargeFont);

  const int tabsTop = kHeadlineHeight;
  const int tabsHeight = kClientHeight - kHeadlineHeight - kStatusHeight;
  TabControl = Child(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_TABSTOP, 0, tabsTop, kClientWidth,
                     tabsHeight, fWindow, kIdTabControl, fFont);
  const char* captions[] = {host_texts::kPageQrCode, host_texts::kPageAddition,
                            host_texts::kPageLog};
  for (int i = 0; i < 3; ++i) {
    // pszText is a non-const pointer, so the caption needs a writable buffer that lives until the
    // message returns.
    std::wstring text = W(captions[i]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    ::SendMessageW(TabControl, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  // Shrinks the control's rectangle to the area inside the tabs. That depends on the height of the
  // tab row, so the items go in first. The result is relative to the tab control, hence tabsTop is
  // added to y; x needs nothing, as the control starts at 0.
  RECT area{0, 0, kClientWidth, tabsHeight};
  ::SendMessageW(TabControl, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  const int pageX = area.left, pageY = tabsTop + area.top;
  const int pageW = area.right - area.left, pageH = area.bottom - area.top;
  HWND* pages[] = {&tsQrCode, &tsAddition, &tsLog};
  // The pages are siblings of the tab control, not its children, so they are raised above it, and
  // its WS_CLIPSIBLINGS keeps it from painting over them. WS_EX_CONTROLPARENT lets the Tab key go
  // into a page's controls.
  for (HWND* page : pages) {
    *page = Child(kPageClass, L"", WS_CLIPCHILDREN, pageX, pageY, pageW, pageH, fWindow, 0, fFont);
    ::SetWindowLongPtrW(*page, GWL_EXSTYLE, WS_EX_CONTROLPARENT);
    ::SetWindowPos(*page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }

  pb = Child(kPaintBoxClass, L"", WS_CLIPSIBLINGS, 0, 0, pageW, pageH, tsQrCode, 0, fFont);
  lblErrorQR = Child(L"STATIC", L"", SS_CENTER, 0, 0, pageW, pageH, tsQrCode, kIdErrorQR,
                     fLargeFont);
  ::ShowWindow(lblErrorQR, SW_HIDE);

  cbLocalNotification =
      Child(L"BUTTON", W(host_texts::kLocalNotification), BS_AUTOCHECKBOX | WS_TABSTOP, 16, 16,
            233, 17, tsAddition, kIdLocalNotification, fFont);
  btnPushTest = Child(L"BUTTON", W(host_texts::kPushTest), BS_PUSHBUTTON | WS_TABSTOP, 16, 48, 75,
                      25, tsAddition, kIdPushTest, fFont);

  mmLog = Child(L"EDIT", L"",
                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
                3, 3, pageW - 6, pageH - 6, tsLog, kIdLog, fLogFont);
  ::SendMessageW(mmLog, EM_SETLIMITTEXT, 0, 0);  // the line count bounds it, not the control

  pnlStatus = Child(kPageClass, L"", 0, 0, kClientHeight - kStatusHeight, kClientWidth,
                    kStatusHeight, fWindow, 0, fFont);
  // SS_NOTIFY makes the static text report STN_CLICKED and take the mouse itself; without it
  // neither the click nor the hand cursor would work.
  lblHide = Child(L"STATIC", W(host_texts::kHide), SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY,
                  kStatusMargin, kStatusMargin, kClientWidth - 2 * kStatusMargin,
                  kStatusHeight - 2 * kStatusMargin, pnlStatus, kIdHide, fBoldFont);
  SelectPage(0);
}

// Names match exactly, case included, and an unknown one gives null. aName goes to strcmp and must
// not be null.
HWND TfrmQrCode::Control(const char* aName) const {
  const std::pair<const char*, HWND> controls[] = {
      {"lbl1", lbl1},       {"TabControl", TabControl},
      {"tsQrCode", tsQrCode}, {"tsAddition", tsAddition},
      {"tsLog", tsLog},     {"pb", pb},
      {"lblErrorQR", lblErrorQR}, {"cbLocalNotification", cbLocalNotification},
      {"btnPushTest", btnPushTest}, {"mmLog", mmLog},
      {"pnlStatus", pnlStatus}, {"lblHide", lblHide}};
  for (const auto& [name, handle] : controls) {
    if (std::strcmp(name, aName) == 0) return handle;
  }
  return nullptr;
}

// Moves the tab and the page together. TCM_SETCURSEL sends no TCN_SELCHANGE, so the call made from
// that notification does not loop. An index outside 0 to 2 hides all three pages.
void TfrmQrCode::SelectPage(int aIndex) {
  ::SendMessageW(TabControl, TCM_SETCURSEL, aIndex, 0);
  const HWND pages[] = {tsQrCode, tsAddition, tsLog};
  for (int i = 0; i < 3; ++i) ::ShowWindow(pages[i], i == aIndex ? SW_SHOW : SW_HIDE);
}

// The work area need not begin at 0, as with a taskbar on the left. A window 412 wide in a work
// area from 60 to 1920 goes to 60 + (1860 - 412) / 2 = 784.
void TfrmQrCode::Center() {
  RECT work{}, window{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::GetWindowRect(fWindow, &window);
  const int w = window.right - window.left, h = window.bottom - window.top;
  ::SetWindowPos(fWindow, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---------------------------------------------------------------------------------------------
// Showing and closing

void TfrmQrCode::ShowModal() {
  // Modal for the host: its other windows of this thread take no input meanwhile.
  std::vector<HWND> disabled;
  TCollect collect{fWindow, &disabled};
  ::EnumThreadWindows(::GetCurrentThreadId(), &CollectEnabled, reinterpret_cast<LPARAM>(&collect));
  for (HWND w : disabled) ::EnableWindow(w, FALSE);

  Center();
  fModal = true;
  ::ShowWindow(fWindow, SW_SHOW);
  ::SetForegroundWindow(fWindow);
  MSG msg;
  // Ends when WM_CLOSE clears fModal, on WM_QUIT or on a GetMessage error. The null window filter
  // takes messages for the thread's other windows too, so those keep painting while disabled.
  while (fModal) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The host is ending: its loop gets the quit message back.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    // Gives the window dialog keys: Tab moves between controls, and Esc comes back as WM_COMMAND
    // with IDCANCEL. A message handled here must not be dispatched again.
    if (!::IsDialogMessageW(fWindow, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  fModal = false;
  for (HWND w : disabled) ::EnableWindow(w, TRUE);
  ::ShowWindow(fWindow, SW_HIDE);
}

void TfrmQrCode::CloseAndHide() {
  // The close query always allows closing; a hidden window stays hidden.
  FormCloseQuery();
}

bool TfrmQrCode::FormCloseQuery() { return true; }

// Goes the way of the title bar's close button and Esc, so that hiding and ending the modal loop
// stay in one place.
void TfrmQrCode::lblHideClick() { ::SendMessageW(fWindow, WM_CLOSE, 0, 0); }

// ---------------------------------------------------------------------------------------------
// The log

void TfrmQrCode::LogLine(const THostSession::TLogLine& aLine) {
  // The line is queued even on the window's own thread, so that it goes behind lines other threads
  // have left waiting.
  const bool wake = fPending.Add(aLine.text, aLine.error);
  if (::GetCurrentThreadId() == fThread) {
    DrainLines();
  } else if (wake) {
    // One message takes every line that comes until it is handled.
    ::PostMessageW(fWindow, kLinesPending, 0, 0);
  }
}

void TfrmQrCode::DrainLines() {
  for (const TPendingLog::TLine& line : fPending.Take()) {
    AppendLine(line.text);
    if (line.selectLog) SelectPage(2);
  }
}

// Keeps fLineLengths in step with the control's text: one UTF-16 length per line, the break not
// counted. With "abc" and "de" held, the lengths are 3 and 2; dropping the oldest selects 3 + 2 =
// 5 characters, its break included, and leaves "de". A sole line has no break after it, so nothing
// is added.
void TfrmQrCode::AppendLine(const std::string& aLine) {
  // The oldest line leaves with the break after it.
  if (fLineLengths.size() >= fMaxLines) {
    const std::size_t first = fLineLengths.front() + (fLineLengths.size() > 1 ? 2 : 0);
    fLineLengths.pop_front();
    ::SendMessageW(mmLog, EM_SETSEL, 0, static_cast<LPARAM>(first));
    ::SendMessageW(mmLog, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  std::wstring text = W(aLine);
  fLineLengths.push_back(text.size());
  // The break goes before the new line rather than after it, so that the text does not end in an
  // empty line.
  if (fLineLengths.size() > 1) text.insert(0, L"\r\n");
  // Measured after the removal above. The empty selection at the end makes EM_REPLACESEL insert
  // there, whatever the user had selected; the read-only style stops typing, not this message.
  const LRESULT end = ::SendMessageW(mmLog, WM_GETTEXTLENGTH, 0, 0);
  ::SendMessageW(mmLog, EM_SETSEL, end, end);
  ::SendMessageW(mmLog, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  ::SendMessageW(mmLog, EM_SCROLLCARET, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// The pairing code

void TfrmQrCode::PairingChanged(const THostSession::TPairingEvent& aEvent) {
  switch (aEvent.state) {
    case THostSession::TPairingState::Building:
      // The QR code page is the active page at the start of each build.
      SelectPage(0);
      // Replaces the text of an earlier failure, although the label is hidden right after.
      ShowQrStatus(aEvent.text, RGB(0, 0, 0));
      ::ShowWindow(lblErrorQR, SW_HIDE);
      break;
    case THostSession::TPairingState::Failed:
      ShowQrStatus(aEvent.text, RGB(255, 0, 0));  // the previous code stays
      break;
    case THostSession::TPairingState::Built:
      fQRCodeBitmap = aEvent.code;
      ::InvalidateRect(pb, nullptr, FALSE);
      break;
  }
}

void TfrmQrCode::ShowQrStatus(const std::string& aText, COLORREF aColor) {
  // Set before the label repaints, because the WM_CTLCOLORSTATIC branch reads it then.
  fErrorColor = aColor;
  const std::wstring text = W(aText);
  // Centred on the page: as high as its wrapped lines.
  const RECT page = ClientRect(tsQrCode);
  // DT_CALCRECT draws nothing: it wraps the text at this width and sets bottom to the height
  // needed. The large font is selected first, since a fresh device context would measure with the
  // system font.
  RECT measure{0, 0, page.right, 0};
  HDC dc = ::GetDC(lblErrorQR);
  HGDIOBJ old = ::SelectObject(dc, fLargeFont);
  ::DrawTextW(dc, text.c_str(), -1, &measure, DT_CALCRECT | DT_CENTER | DT_WORDBREAK);
  ::SelectObject(dc, old);
  ::ReleaseDC(lblErrorQR, dc);
  // Text higher than the page is cut to it, so the top does not go negative. A page 400 high with
  // text 75 high puts the label at (400 - 75) / 2 = 162.
  const int height = std::min<int>(measure.bottom, page.bottom);
  ::SetWindowPos(lblErrorQR, HWND_TOP, 0, (page.bottom - height) / 2, page.right, height, 0);
  ::SetWindowTextW(lblErrorQR, text.c_str());
  ::ShowWindow(lblErrorQR, SW_SHOW);
  ::InvalidateRect(lblErrorQR, nullptr, TRUE);
}

void TfrmQrCode::pbPaint(HDC aDC, int aWidth, int aHeight) const {
  const RECT box{0, 0, aWidth, aHeight};
  ::FillRect(aDC, &box, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  const int modules = fQRCodeBitmap.size();
  // Before the first build the box stays white, and the divisions by modules below are not
  // reached.
  if (modules < 1) return;
  // Whole pixels per module where the box allows it, so that the modules stay sharp.
  const int side = std::min(aWidth, aHeight);
  const HBRUSH dark = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      if (!fQRCodeBitmap.isDark(column, row)) continue;
      // A module's right edge is computed as the next one's left edge, so rounding leaves no gaps.
      // With side 100 and 33 modules, column 0 covers 0 to 3 and column 32 covers 96 to 100:
      // widths differ by a pixel, but the code fills the side.
      const RECT module{column * side / modules, row * side / modules,
                        (column + 1) * side / modules, (row + 1) * side / modules};
      ::FillRect(aDC, &module, dark);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Messages

LRESULT CALLBACK TfrmQrCode::WindowProc(HWND aWindow, UINT aMessage, WPARAM aW, LPARAM aL) {
  if (aMessage == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(aL);
    ::SetWindowLongPtrW(aWindow, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TfrmQrCode*>(::GetWindowLongPtrW(aWindow, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE find no user data yet and take this way too.
  if (self == nullptr || self->fWindow == nullptr) {
    return ::DefWindowProcW(aWindow, aMessage, aW, aL);
  }
  return self->OnMessage(aMessage, aW, aL);
}

// The pages and the bottom panel hand their controls' notifications to the window.
LRESULT CALLBACK TfrmQrCode::PageProc(HWND aWindow, UINT aMessage, WPARAM aW, LPARAM aL) {
  switch (aMessage) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // Controls notify their direct parent, here a page or the panel, so without this their
      // clicks and colour requests would end in DefWindowProc.
      if (gWindow != nullptr) return gWindow->OnMessage(aMessage, aW, aL);
      break;
    default:
      break;
  }
  return ::DefWindowProcW(aWindow, aMessage, aW, aL);
}

LRESULT CALLBACK TfrmQrCode::PaintBoxProc(HWND aWindow, UINT aMessage, WPARAM aW, LPARAM aL) {
  switch (aMessage) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole box
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint marks the area as painted, so it runs even without a window object; otherwise
      // Windows would keep sending WM_PAINT.
      HDC dc = ::BeginPaint(aWindow, &paint);
      const RECT box = ClientRect(aWindow);
      if (gWindow != nullptr) gWindow->pbPaint(dc, box.right, box.bottom);
      ::EndPaint(aWindow, &paint);
      return 0;
    }
    default:
      return ::DefWindowProcW(aWindow, aMessage, aW, aL);
  }
}

LRESULT TfrmQrCode::OnMessage(UINT aMessage, WPARAM aW, LPARAM aL) {
  switch (aMessage) {
    case kLinesPending:
      DrainLines();
      return 0;
    // Handled completely here, because DefWindowProc would destroy the window.
    case WM_CLOSE:
      // Closing hides the window and ends a modal display; the window is not destroyed.
      if (FormCloseQuery()) {
        fModal = false;
        ::ShowWindow(fWindow, SW_HIDE);
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(aW) != WA_INACTIVE) FormActivate();
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(aL);
      if (header->hwndFrom == TabControl && header->code == TCN_SELCHANGE) {
        SelectPage(static_cast<int>(::SendMessageW(TabControl, TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(aW)) {
        case kIdLocalNotification:
          if (HIWORD(aW) == BN_CLICKED) cbLocalNotificationClick();
          return 0;
        case kIdPushTest:
          if (HIWORD(aW) == BN_CLICKED) btnPushTestClick();
          return 0;
        case kIdHide:
          if (HIWORD(aW) == STN_CLICKED) lblHideClick();
          return 0;
        case IDCANCEL:  // Esc
          ::SendMessageW(fWindow, WM_CLOSE, 0, 0);
          return 0;
        default:
          break;
      }
      break;
    // The returned brush fills the control, and the background colour goes behind the letters; the
    // two must match, or text stands in boxes of another colour. System and stock brushes are not
    // ours to delete.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(aW);
      const HWND control = reinterpret_cast<HWND>(aL);
      // A read-only edit control asks for its colours through WM_CTLCOLORSTATIC; without this
      // branch the log would turn button grey.
      if (control == mmLog) {
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
      }
      if (control == lblErrorQR) {
        ::SetTextColor(dc, fErrorColor);
        ::SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
      }
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      if (control == lbl1 || control == lblHide) {
        ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHT));
      }
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    // DefWindowProc passes this message up through the parents, so it arrives from the label by
    // way of the panel, with aW still naming the window under the mouse. TRUE stops the arrow from
    // being set afterwards.
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(aW) == lblHide) {
        ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(fWindow, aMessage, aW, aL);
}

// ---------------------------------------------------------------------------------------------
// The notification options

void TfrmQrCode::FormActivate() {
  // Without a value the check box stays as it is.
  if (const std::optional<bool> local = fOptions.LocalNotification()) {
    const bool checked = ::SendMessageW(cbLocalNotification, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // BM_SETCHECK sends no BN_CLICKED, hence the direct call below. When box and option agree,
    // nothing is written back.
    if (checked != *local) {
      ::SendMessageW(cbLocalNotification, BM_SETCHECK, *local ? BST_CHECKED : BST_UNCHECKED, 0);
      cbLocalNotificationClick();  // a change runs the click handler, as a click would
    }
  }
}

void TfrmQrCode::cbLocalNotificationClick() {
  // BS_AUTOCHECKBOX has toggled the box before the click arrives, so this reads the new state. The
  // push test can be started while local notification is off.
  const bool local = ::SendMessageW(cbLocalNotification, BM_GETCHECK, 0, 0) == BST_CHECKED;
  fOptions.SetLocalNotification(local);
  ::EnableWindow(btnPushTest, local ? FALSE : TRUE);
}

void TfrmQrCode::btnPushTestClick() {
  // The window keeps painting and taking messages while the push is made, with the button off so
  // that no second test starts meanwhile.
  const bool wasEnabled = ::IsWindowEnabled(btnPushTest) != FALSE;
  ::EnableWindow(btnPushTest, FALSE);
  std::future<bool> sent = fOptions.StartPushTest();
  // A WM_QUIT taken below belongs to an outer loop. Posting it back at once would make PeekMessage
  // return it again, so its code is kept and posted after the wait.
  bool quit = false;
  int quitCode = 0;
  // The future is polled with a zero timeout; the message wait inside returns on input or after 10
  // ms, so the result is noticed soon even when no messages come. An invalid future skips the
  // loop.
  while (sent.valid() &&
         sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    // After WM_QUIT no more messages are handled, and this timed wait keeps the loop from spinning
    // until the push ends.
    if (quit) {
      sent.wait_for(std::chrono::milliseconds(10));
      continue;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (!quit && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
      } else if (!::IsDialogMessageW(fWindow, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }
  if (quit) ::PostQuitMessage(quitCode);
  const bool done = fOptions.PushTestSent(sent);
  ::EnableWindow(btnPushTest, wasEnabled ? TRUE : FALSE);
  if (done) {
    ::MessageBoxW(fWindow, W(host_texts::kPushTestSent).c_str(), W(host_texts::kCaption).c_str(),
                  MB_OK | MB_ICONINFORMATION);
  }
}
