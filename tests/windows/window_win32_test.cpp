// The native control window under Wine (on an X server: Xvfb in scripts/test --windows): its
// controls and texts as the cashier sees them, the pairing code drawn from the symbol's matrix,
// the log fed from other threads (bounded, the dropped lines counted), the options page, and the
// modal display that a close only hides. The session is not started: the window is what is tested.

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/HostTexts.h"
#include "host/QrSymbol.h"
#include "host/uDM.h"
#include "host/uQrCodeWin32.h"
#include "platform/DeploymentSettings.h"
#include "platform/win32/WideText.h"

namespace {

constexpr std::size_t kKept = 100;

std::string Text(HWND aWindow) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(aWindow)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(aWindow, text.data(), static_cast<int>(text.size()))));
  return platform::win32::narrow(text);
}

std::string TabText(HWND aTabs, int aIndex) {
  wchar_t buffer[128] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 128;
  ::SendMessageW(aTabs, TCM_GETITEMW, aIndex, reinterpret_cast<LPARAM>(&item));
  return platform::win32::narrow(buffer);
}

// A control's own visibility (IsWindowVisible is false for all of them while the window is hidden).
bool Shown(HWND aControl) { return (::GetWindowLongW(aControl, GWL_STYLE) & WS_VISIBLE) != 0; }

// A control's rectangle in its parent's client coordinates.
RECT InParent(HWND aControl) {
  RECT r{};
  ::GetWindowRect(aControl, &r);
  ::MapWindowPoints(nullptr, ::GetParent(aControl), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Runs this thread's messages until aDone holds (a generous deadline: Wine on a loaded machine).
bool PumpUntil(const std::function<bool()>& aDone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return true;
}

class WindowWin32Test : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (window != nullptr) return;  // the window of the process, made once
    platform::DeploymentSettings settings;
    settings.windowLogLines = kKept;
    platform::DeploymentSettings::setCurrent(settings);
    // No database is named: the options have nothing to read, and the service is not started.
    session = new THostSession(THostParams{"", "", "", "", "", "C:\\temp", "3", "17"});
    window = static_cast<TfrmQrCode*>(MakeFrontEnd(*session));
    session->SubscribeLog([](const THostSession::TLogLine& aLine) { window->LogLine(aLine); });
  }

 protected:
  static HWND C(const char* aName) {
    HWND control = window->Control(aName);
    EXPECT_NE(control, nullptr) << aName;
    return control;
  }
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const std::string text = Text(window->Control("mmLog"));
    if (text.empty()) return lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
      lines.push_back(text.substr(from, at - from));
    }
    lines.push_back(text.substr(from));
    return lines;
  }
  static bool LastLineIs(const std::string& aLine) {
    return PumpUntil([&] {
      const auto lines = LogLines();
      return !lines.empty() && lines.back() == aLine;
    });
  }
  static int CurrentPage() {
    return static_cast<int>(::SendMessageW(C("TabControl"), TCM_GETCURSEL, 0, 0));
  }
  void SetUp() override { ++run; }
  static std::string Line(int aNumber) {
    return "строка " + std::to_string(run) + "." + std::to_string(aNumber);
  }

  static inline int run = 0;
  static inline THostSession* session = nullptr;
  static inline TfrmQrCode* window = nullptr;
};

TEST_F(WindowWin32Test, IsAFixedDialogWithTheTextsAndControlsOfItsPages) {
  HWND w = window->Handle();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Text(w), "Kestrova Plugins");
  RECT client{};
  ::GetClientRect(w, &client);
  EXPECT_EQ(client.right, 406);
  EXPECT_EQ(client.bottom, 549);
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);

  EXPECT_EQ(Text(C("lbl1")), "для подключения мобильного телефона официанта отсканируйте QR код");
  HWND tabs = C("TabControl");
  ASSERT_EQ(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(TabText(tabs, 0), "QR code");
  EXPECT_EQ(TabText(tabs, 1), "Дополнительно");
  EXPECT_EQ(TabText(tabs, 2), "Лог работы");
  EXPECT_EQ(Text(C("lblHide")), "закрыть окно");
  EXPECT_FALSE(Shown(C("lblErrorQR")));

  // The options page: the box unchecked and the Test button enabled until the first activation.
  HWND box = C("cbLocalNotification");
  HWND test = C("btnPushTest");
  EXPECT_EQ(::GetParent(box), C("tsAddition"));
  EXPECT_EQ(::GetParent(test), C("tsAddition"));
  EXPECT_EQ(Text(box), "Локальные уведомления");
  EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(Text(test), "Тест");
  EXPECT_TRUE(::IsWindowEnabled(test));
  const RECT boxAt = InParent(box), testAt = InParent(test);
  EXPECT_EQ((std::vector<LONG>{boxAt.left, boxAt.top, boxAt.right, boxAt.bottom}),
            (std::vector<LONG>{16, 16, 16 + 233, 16 + 17}));
  EXPECT_EQ((std::vector<LONG>{testAt.left, testAt.top, testAt.right, testAt.bottom}),
            (std::vector<LONG>{16, 48, 16 + 75, 48 + 25}));
}

TEST_F(WindowWin32Test, DrawsThePairingCodeFromItsMatrix) {
  THostSession::TPairingEvent building;
  building.text = "строится";
  window->PairingChanged(building);
  EXPECT_EQ(CurrentPage(), 0);
  THostSession::TPairingEvent built;
  built.state = THostSession::TPairingState::Built;
  built.text = "{\"wpid\":3}";
  built.code = EncodePairingSymbol(built.text);
  ASSERT_GT(built.code.size(), 21);
  window->PairingChanged(built);

  // The paint box's own paint, into a bitmap as large as the box: every module's centre has the
  // module's colour.
  RECT box{};
  ::GetClientRect(C("pb"), &box);
  const int side = std::min(box.right, box.bottom);
  ASSERT_GE(side, built.code.size()) << "the page is too small for one pixel a module";
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, box.right, box.bottom);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  window->pbPaint(dc, box.right, box.bottom);
  const int n = built.code.size();
  int wrong = 0;
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      const COLORREF pixel = ::GetPixel(dc, (2 * column + 1) * side / (2 * n),
                                        (2 * row + 1) * side / (2 * n));
      const COLORREF expected = built.code.isDark(column, row) ? RGB(0, 0, 0) : RGB(255, 255, 255);
      if (pixel != expected) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);

  // A failed build shows its status over the page.
  THostSession::TPairingEvent failed;
  failed.state = THostSession::TPairingState::Failed;
  failed.text = "Нет информации о данном рабочем месте";
  window->PairingChanged(failed);
  EXPECT_TRUE(Shown(C("tsQrCode")));
  EXPECT_TRUE(Shown(C("lblErrorQR")));
  EXPECT_EQ(Text(C("lblErrorQR")), failed.text);
  window->PairingChanged(building);  // the next build hides it again
  EXPECT_FALSE(Shown(C("lblErrorQR")));
}

TEST_F(WindowWin32Test, ShowsLinesFromOtherThreadsAndAnErrorLineShowsTheLogPage) {
  window->PairingChanged(THostSession::TPairingEvent{});  // the QR code page
  std::thread([] { session->sendMessage(Line(1)); }).join();
  ASSERT_TRUE(LastLineIs(Line(1)));
  EXPECT_EQ(CurrentPage(), 0);
  std::thread([] { session->AddLog("Проверка", Line(2)); }).join();
  const std::string suffix = ": во время операции: Проверка; возникла ошибка: " + Line(2);
  ASSERT_TRUE(PumpUntil([&] {
    const auto lines = LogLines();
    return !lines.empty() && lines.back().size() > suffix.size() &&
           lines.back().compare(lines.back().size() - suffix.size(), suffix.size(), suffix) == 0;
  }));
  EXPECT_EQ(CurrentPage(), 2);
  EXPECT_TRUE(Shown(C("tsLog")));
  EXPECT_FALSE(Shown(C("tsQrCode")));
}

TEST_F(WindowWin32Test, KeepsTheLastLinesAndCountsTheOnesDroppedWhileNoLoopRan) {
  // Lines the window's thread takes at once: the control keeps the last kKept.
  for (std::size_t i = 0; i < 3 * kKept; ++i) session->sendMessage(Line(static_cast<int>(i)));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), kKept);
  EXPECT_EQ(lines.front(), Line(2 * kKept));
  EXPECT_EQ(lines.back(), Line(3 * kKept - 1));

  // From another thread while this one runs no loop: fewer than kKept wait, the rest are counted.
  constexpr int kSent = 10 * kKept;
  std::thread([] {
    for (int i = 0; i < kSent; ++i) session->sendMessage(Line(i));
  }).join();
  ASSERT_TRUE(LastLineIs(Line(kSent - 1)));
  lines = LogLines();
  ASSERT_EQ(lines.size(), kKept);
  EXPECT_EQ(lines.front(), "пропущено строк лога: " + std::to_string(kSent - (kKept - 1)));
  EXPECT_EQ(lines[1], Line(kSent - kKept + 1));
}

TEST_F(WindowWin32Test, TheOptionsCheckBoxSwitchesTheTestButton) {
  HWND box = C("cbLocalNotification");
  HWND test = C("btnPushTest");
  ::SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_FALSE(::IsWindowEnabled(test));
  ::SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(::IsWindowEnabled(test));
}

TEST_F(WindowWin32Test, ShownModallyUntilClosedThenHiddenWithItsLog) {
  session->sendMessage(Line(1));
  HWND w = window->Handle();
  // "закрыть окно" clicked once the window shows; then the window's close button.
  std::atomic<int> shown{0};
  const auto closeWhenShown = [w, &shown](const std::function<void()>& aClose) {
    return std::thread([w, aClose, &shown] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!::IsWindowVisible(w) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (::IsWindowVisible(w)) ++shown;
      aClose();
    });
  };
  HWND hide = C("lblHide");
  std::thread closer = closeWhenShown([hide] {
    ::PostMessageW(hide, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    ::PostMessageW(hide, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  });
  window->ShowModal();
  closer.join();
  EXPECT_FALSE(::IsWindowVisible(w));
  EXPECT_TRUE(::IsWindow(w));
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), Line(1));

  // A line from another thread while it is hidden is there when it shows again.
  std::thread([] { session->sendMessage(Line(2)); }).join();
  closer = closeWhenShown([w] { ::PostMessageW(w, WM_CLOSE, 0, 0); });
  window->ShowModal();
  closer.join();
  EXPECT_FALSE(::IsWindowVisible(w));
  EXPECT_EQ(LogLines().back(), Line(2));

  EXPECT_EQ(shown, 2);

  window->CloseAndHide();  // a hidden window stays hidden
  EXPECT_FALSE(::IsWindowVisible(w));
}

}  // namespace
