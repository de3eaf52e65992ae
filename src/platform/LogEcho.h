#pragma once
// Copies of the service's log lines on standard error, for a host that runs the service as a
// program (a terminal, or the journal under systemd).
//
// Off unless the environment holds TRIVODESK_LOG_STDERR=1 when the first line is written, so
// that a POS host's own standard error stays as it was. Each line of a text becomes one line on
// standard error; when standard error is the journal's stream (JOURNAL_STREAM names its device
// and inode) each line carries the syslog priority prefix, "<3>" for errors and "<6>" otherwise,
// which journald turns into the entry's priority.
//
// Thread-safety: any thread; lines are written whole, one at a time.

#include <string>

namespace platform::logecho {

enum class Severity { Info, Error };

bool enabled();
void write(const std::string& text, Severity severity);

// The prefix a line of this severity gets on this process's standard error ("" off the journal).
std::string priorityPrefix(Severity severity);

}  // namespace platform::logecho
