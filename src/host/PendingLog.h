#pragma once
// TPendingLog: the log lines on their way to a window's thread, for any front end whose log is
// fed from every thread (host/HostView.h: LogLine) and appended on the window's own.
//
// Memory: fewer than the window keeps wait at a time. When more come before the window's thread
// takes them (a flood, or a host that runs no message loop for a while), the oldest waiting ones
// are dropped, and the next take begins with the one line "пропущено строк лога: <n>" in their
// place. A front end posts one wake-up for all the lines that come until its thread takes them.
//
// Threads: Add from any thread, Take on the window's thread; both are safe together.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class TPendingLog {
 public:
  struct TLine {
    std::string text;
    bool selectLog = false;  // an error line: the window shows its log page
  };

  // aKept: the lines the window's log keeps (at least 2).
  explicit TPendingLog(std::size_t aKept);

  // Queues a line; true when the caller must wake the window's thread (no wake-up is pending).
  bool Add(std::string aText, bool aSelectLog);
  // Every line waiting, oldest first, the note of the dropped ones before them; the next Add
  // asks for a wake-up again.
  std::vector<TLine> Take();
  std::size_t Waiting();

  // The lines a window's log keeps: the deployment setting WindowLogLines (its default when the
  // settings cannot be read; the session reports that).
  static std::size_t WindowLogLines();

 private:
  const std::size_t fKept;
  platform::Mutex fLock;
  std::deque<TLine> fLines GUARDED_BY(fLock);
  std::size_t fDropped GUARDED_BY(fLock) = 0;
  bool fDroppedSelectsLog GUARDED_BY(fLock) = false;
  bool fWakePending GUARDED_BY(fLock) = false;
};
