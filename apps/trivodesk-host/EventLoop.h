#pragma once
// The program's main loop around the plug-in. With the control window it is the event loop of the
// plug-in's Qt application object (the plug-in makes that object on its first call, as it must for
// a host that is not a Qt program), so that the window's log keeps taking lines; there is then a
// tray icon and a window snapshot. Without the window it is a plain wait for the stop. The build
// picks one (EventLoopWindow.cpp or EventLoopPlain.cpp).
//
// Threads: Stop() from any thread; everything else on the main thread.

#include <functional>
#include <string>

namespace hostloop {

// Before the entry's first call. With aShow the entry returns only when the window is closed, so
// aAfterStart is queued to run inside the window's modal display once the application object
// exists; it runs again after the call, where it must do nothing the second time.
void BeforeFirstCall(bool aShow, void (*aAfterStart)());

// Runs until Stop(); returns at once when Stop() came first.
void Run();
// Ends Run() and every modal display of the window.
void Stop();

// A picture of the window showing its QR code page, as PNG; false when there is no window.
bool WriteSnapshot(const std::string& aFile);

// An icon in the desktop's tray whose click calls aShowWindow while the window is not shown;
// nothing without a tray or a window.
void AddTrayIcon(std::function<void()> aShowWindow);

}  // namespace hostloop
