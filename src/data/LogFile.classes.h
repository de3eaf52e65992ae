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
// "/Kestrova_logs" and "/trivoDesk.log" (kLogFolder, kLogFileName).
//
// Line: regional short date, blank, long time, ": ", the message as given, CR LF; written in the
// locale's character set, characters it cannot represent replaced by "?". A line longer than
// kLogLineLimit bytes (time stamp and message, before CR LF) is cut there and ends with
// "… (N bytes)", N being its full length. The message also goes to standard error as an error
// line when the host asked for that (platform/LogEcho.h).

#include <cstddef>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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
  std::string ResolveLogPath() const;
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
// line that cannot be written is dropped and the failure reported, at most once a minute, to
// standard error (the path and the reason) and to the failure sink below.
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
