#include "platform/LogEcho.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::logecho {
namespace {

// JOURNAL_STREAM="<device>:<inode>" is the stream systemd connected; it is still ours only while
// standard error is that very file (a redirection in between makes it something else).
bool stderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

struct State {
  bool enabled = false;
  bool journal = false;
  std::mutex lock;
};

// Decided once and never destroyed: server threads may log while the process exits.
State& state() {
  static State* s = [] {
    auto* created = new State();
    const char* on = std::getenv("TRIVODESK_LOG_STDERR");
    created->enabled = on != nullptr && std::strcmp(on, "1") == 0;
    created->journal = stderrIsJournal();
    return created;
  }();
  return *s;
}

}  // namespace

bool enabled() { return state().enabled; }

std::string priorityPrefix(Severity severity) {
  if (!state().journal) return {};
  return severity == Severity::Error ? "<3>" : "<6>";
}

void write(const std::string& text, Severity severity) {
  State& s = state();
  if (!s.enabled) return;
  const std::string prefix = priorityPrefix(severity);
  std::string out;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += prefix + line + "\n";
    begin = end + 1;
  }
  std::lock_guard guard(s.lock);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform::logecho
