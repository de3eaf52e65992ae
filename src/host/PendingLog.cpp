/*
 * Buffers log lines between the threads that add them and the one that takes them, under a single
 * mutex. Add returns true just for the first line after a Take, so one wake-up covers a whole
 * batch; Take empties the queue and arms the next wake-up.
 */
#include "host/PendingLog.h"

#include <exception>
#include <utility>

#include "host/HostTexts.h"
#include "platform/DeploymentSettings.h"

// With a limit of 1 the very first Add would call front() on an empty deque, hence the floor of 2.
TPendingLog::TPendingLog(std::size_t aKept) : fKept(aKept < 2 ? 2 : aKept) {}

bool TPendingLog::Add(std::string aText, bool aSelectLog) {
  platform::MutexLock lock(fLock);
  // One place is left for the note of the dropped ones, so that it shows with all of them.
  if (fLines.size() + 1 >= fKept) {
    // A dropped error line must still bring up the log page, so its flag passes to the note.
    fDroppedSelectsLog = fDroppedSelectsLog || fLines.front().selectLog;
    fLines.pop_front();
    ++fDropped;
  }
  fLines.push_back(TLine{std::move(aText), aSelectLog});
  const bool wake = !fWakePending;
  fWakePending = true;
  return wake;
}

std::vector<TPendingLog::TLine> TPendingLog::Take() {
  std::vector<TLine> lines;
  platform::MutexLock lock(fLock);
  lines.reserve(fLines.size() + 1);
  if (fDropped > 0) {
    lines.push_back(
        TLine{FillText(host_texts::kLogLinesDropped, std::to_string(fDropped)), fDroppedSelectsLog});
  }
  for (TLine& line : fLines) lines.push_back(std::move(line));
  fLines.clear();
  fDropped = 0;
  fDroppedSelectsLog = false;
  fWakePending = false;
  return lines;
}

std::size_t TPendingLog::Waiting() {
  platform::MutexLock lock(fLock);
  return fLines.size();
}

std::size_t TPendingLog::WindowLogLines() {
  try {
    return platform::DeploymentSettings::current().windowLogLines;
  } catch (const std::exception&) {
    return platform::DeploymentSettings{}.windowLogLines;
  }
}
