// window_probe.exe: looks at the control window of another process as the cashier would see it.
// Waits until the window is shown, prints its caption and every control's class and text (UTF-8,
// one "class|text" line each, line breaks of a text as "\n"), then closes it with its close
// button's message and waits until it is hidden. Exit status 0, or 1 when the window never shows
// or never hides.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32/WideText.h"

namespace {

std::string Text(HWND aWindow) {
  // WM_GETTEXT is carried across processes by the system.
  const LRESULT length = ::SendMessageW(aWindow, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::SendMessageW(aWindow, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  std::string utf8 = platform::win32::narrow(text);
  std::string flat;
  for (char c : utf8) {
    if (c == '\r') continue;
    if (c == '\n') {
      flat += "\\n";
    } else {
      flat += c;
    }
  }
  return flat;
}

BOOL CALLBACK PrintChild(HWND aChild, LPARAM) {
  wchar_t name[64] = {};
  ::GetClassNameW(aChild, name, 64);
  std::printf("%s|%s\n", platform::win32::narrow(name).c_str(), Text(aChild).c_str());
  return TRUE;
}

bool WaitFor(bool aVisible, HWND* aWindow) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    *aWindow = ::FindWindowW(L"TrivoDeskQrCode", nullptr);
    if (*aWindow != nullptr && (::IsWindowVisible(*aWindow) != FALSE) == aVisible) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

int main() {
  HWND window = nullptr;
  if (!WaitFor(true, &window)) {
    std::fprintf(stderr, "window_probe: the window was not shown\n");
    return 1;
  }
  // The session's first lines reach the log while the window shows.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("caption|%s\n", Text(window).c_str());
  ::EnumChildWindows(window, PrintChild, 0);
  std::fflush(stdout);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  if (!WaitFor(false, &window)) {
    std::fprintf(stderr, "window_probe: the window did not hide\n");
    return 1;
  }
  std::printf("hidden\n");
  return 0;
}
