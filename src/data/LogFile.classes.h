#pragma once
// The diagnostic log file.
//
// TLogWrapper::LogError opens the file, appends one time-stamped line and closes it again; nothing
// stays open between calls. Calls from many threads are serialised by one process-wide lock, so
// every line is written whole and none is lost. Any failure to open or write raises TLogIoError.
// WriteLog, what every caller uses, never fails: the log is diagnostic, and no method's answer
// depends on it.
//
// Location: the root folder (platform/KnownFolders.h) + aFolder + aFileName when the directory
// root + aFolder exists, else root + aFileName. The library never creates the sub-folder; the root
// is created only when it is the data home (mode 0700, as the XDG rules ask). Callers pass
// "/Kestrova_logs" and "/trivoDesk.log" (kLogFolder, kLogFileName). The root is looked up once
// and kept (finding it reads the environment and the user-dirs file); it is looked up again only
// when a line cannot be opened or written where the kept place says, and that line then goes to
// the new place. While the lines go into the root itself, each line checks whether the sub-folder
// has appeared meanwhile, so the next line after it is created goes into it.
//
// Line: regional short date, blank, long time, ": ", the message as given, CR LF; written in the
// locale's character set, characters it cannot represent replaced by "?". A line longer than
// kLogLineLimit bytes (time stamp and message, before CR LF) is cut there and ends with
// "… (N bytes)", N being its full length. The message also goes to standard error as an error
// line when the host asked for that (platform/LogEcho.h).
//
// Sources: a line written while a TLogSource lives on the writing thread comes from that source
// address (a request the REST frame serves); any other line is the service's own (the poller,
// start-up, the database, the push sender) and is never left out. WriteLog lets the lines of one
// address take at most a budget of bytes a minute (TLogBudget below); the lines beyond it are left
// out, and once that minute is over one line says how many lines and bytes were left out.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Regional.h"

class TLogIoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kLogFileName = "/trivoDesk.log";
inline constexpr const char* kLogFolder = "/Kestrova_logs";
inline constexpr std::size_t kLogLineLimit = 64 * 1024;

// One open log file; lives for one call.
class TLogFile {
 public:
  TLogFile(const std::string& aFileName, const std::string& aFolder);  // opens for appending
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // aOmitted: bytes of the message its caller left out after its end (the line says the length
  // it would have had); the message given must then reach beyond the cut.
  void Error(const std::string& aMsg, std::size_t aOmitted = 0);
  bool isLogFileExits() const;
  std::string path() const { return ResolveLogPath(); }

 private:
  // The kept place of the log (see above); aAgain looks the root up again.
  std::string ResolveLogPath(bool aAgain = false) const;
  std::string fFileName;
  std::string fFileFolder;
  std::FILE* fFile = nullptr;
};

class TLogWrapper {
 public:
  static void LogError(const std::string& aFileName, const std::string& aFolder,
                       const std::string& aMsg, std::size_t aOmitted = 0);
  static std::string getLogFileName(const std::string& aFileName, const std::string& aFolder);
  static bool isExitsLog(const std::string& aFileName, const std::string& aFolder);
};

// Where LogError(aFileName, aFolder, ...) would write now, without opening or creating anything.
std::string LogFilePath(const std::string& aFileName, const std::string& aFolder);

// The line every caller writes: LogError(kLogFileName, kLogFolder, aMsg), and never an error. A
// line of a source address beyond its budget (LogBudget()) is left out, and the budget's due
// reports are written first. A line that cannot be written is dropped and the failure reported,
// at most once a minute, to standard error (the path and the reason) and to the failure sink
// below.
void WriteLog(const std::string& aMsg) noexcept;
// The line WriteLog(aHead + aText) writes, without making the whole text once more when the line
// is cut anyway (a document of megabytes).
void WriteLog(std::string_view aHead, std::string_view aText) noexcept;

// Where a failure to write the log is reported besides standard error: the host's window log.
// Called with the error text (path and reason) on the writing thread, so it must be thread-safe
// and must not write to the log itself. An empty sink reports to standard error only. Set it
// before the servers run, clear it before what it calls goes away.
using TLogFailureSink = std::function<void(const std::string& aError)>;
void SetLogFailureSink(TLogFailureSink aSink);

// The root folder lookup the log keeps (see Location): platform::logRootFolder unless a test puts
// a counting one in its place (empty: the platform's again). Either way the kept place is
// forgotten, so the next line looks the root up: a test that moves the log by changing the
// environment calls it with an empty lookup.
using TLogRootLookup = std::function<std::string()>;
void SetLogRootLookup(TLogRootLookup aLookup);

// The source address of the lines this thread writes while the object lives; the previous one
// again afterwards. Thread-local: it never reaches another thread's lines.
class TLogSource {
 public:
  explicit TLogSource(std::string aAddress);
  ~TLogSource();
  TLogSource(const TLogSource&) = delete;
  TLogSource& operator=(const TLogSource&) = delete;
  static const std::string& current();  // "" for the service's own lines

 private:
  std::string fAddress;
  const TLogSource* fPrevious;
};

// Log bytes per source address and minute. An address's minute starts with its first line; the
// line that would take the address beyond aBytesPerMinute, and every line of the address after it
// in that minute, is left out and counted. When the minute is over, with the next line of anyone,
// one line of the service reports what was left out:
//   "С адреса <address> за минуту с <date time> в журнал не записано строк: <n>, байт: <bytes>"
// A line counts as the bytes it takes in the file (time stamp, message cut at kLogLineLimit, CR
// LF). Lines without an address are never left out.
//
// Thread-safety: every call may come from any thread; one lock, held only for the bookkeeping.
class TLogBudget {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  explicit TLogBudget(std::size_t aBytesPerMinute, TClock aClock = {});

  // Whether a line of aMsg from aAddress is written. Appends to aReports the report lines due
  // (minutes that have ended with lines left out), to be written before it.
  bool Admit(const std::string& aAddress, const std::string& aMsg,
             std::vector<std::string>& aReports);
  // Starts afresh with another budget and clock (tests).
  void Reset(std::size_t aBytesPerMinute, TClock aClock = {});

  static std::size_t LineBytes(const std::string& aMsg);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct TAddress {
    TimePoint start;
    platform::DateTime wallStart;
    std::size_t used = 0;
    std::size_t leftOutLines = 0;
    std::size_t leftOutBytes = 0;
  };
  TimePoint Now() const REQUIRES(fMutex);
  void Sweep(TimePoint aNow, std::vector<std::string>& aReports) REQUIRES(fMutex);

  // State below is protected by fMutex.
  platform::Mutex fMutex;
  std::size_t fBytesPerMinute GUARDED_BY(fMutex);
  TClock fClock GUARDED_BY(fMutex);
  std::map<std::string, TAddress> fAddresses GUARDED_BY(fMutex);
  TimePoint fNextSweep GUARDED_BY(fMutex) = TimePoint::max();  // the first minute to end
};

// The budget WriteLog keeps: logBytesPerAddress of the deployment settings, read on first use.
TLogBudget& LogBudget();
