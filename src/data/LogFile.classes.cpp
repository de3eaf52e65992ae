#include "data/LogFile.classes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/LogEcho.h"
#include "platform/Mutex.h"
#include "platform/Regional.h"

namespace {

// One writer at a time: every line whole, none lost.
platform::Mutex& logMutex() {
  static auto* m = new platform::Mutex();
  return *m;
}

// A line beyond kLogLineLimit bytes keeps its first kLogLineLimit bytes (never half a UTF-8
// character) and says how long it was: one request cannot grow the log by its own size.
void cutLongLine(std::string& line) {
  if (line.size() <= kLogLineLimit) return;
  const std::size_t full = line.size();
  std::size_t cut = kLogLineLimit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  line += "\u2026 (" + std::to_string(full) + " bytes)";
}

std::string ioErrorText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

TLogFile::TLogFile(const std::string& aFileName, const std::string& aFolder)
    : fFileName(aFileName), fFileFolder(aFolder) {
  platform::createDataHomeFolderForRoot();
  const std::string path = ResolveLogPath();
  // Appends to an existing file, creates a missing one.
  fFile = platform::files::open(path, "ab");
  if (!fFile) throw TLogIoError(ioErrorText("Cannot open the log file", path, errno));
}

TLogFile::~TLogFile() {
  if (fFile) std::fclose(fFile);
}

std::string TLogFile::ResolveLogPath() const { return LogFilePath(fFileName, fFileFolder); }

std::string LogFilePath(const std::string& aFileName, const std::string& aFolder) {
  const std::string root = platform::logRootFolder();
  if (platform::files::isDirectory(root + aFolder)) return root + aFolder + aFileName;
  return root + aFileName;
}

bool TLogFile::isLogFileExits() const {
  return platform::files::exists(ResolveLogPath());
}

void TLogFile::Error(const std::string& aMsg) {
  const platform::Regional& regional = platform::Regional::current();
  std::string line = regional.formatDateTime(platform::Regional::now());
  line += ": ";
  line += aMsg;
  cutLongLine(line);
  line += "\r\n";
  const std::string bytes = platform::files::toLocalCodePage(line);
  if (std::fwrite(bytes.data(), 1, bytes.size(), fFile) != bytes.size() ||
      std::fflush(fFile) != 0) {
    throw TLogIoError(ioErrorText("Cannot write the log file", ResolveLogPath(), errno));
  }
}

void TLogWrapper::LogError(const std::string& aFileName, const std::string& aFolder,
                           const std::string& aMsg) {
  // The copy for an admin's terminal or journal comes first: it is there even when the file
  // cannot be written.
  platform::logecho::write(aMsg, platform::logecho::Severity::Error);
  platform::MutexLock lock(logMutex());
  TLogFile file(aFileName, aFolder);
  file.Error(aMsg);
}

std::string TLogWrapper::getLogFileName(const std::string& aFileName, const std::string& aFolder) {
  platform::MutexLock lock(logMutex());
  TLogFile file(aFileName, aFolder);
  return file.path();
}

bool TLogWrapper::isExitsLog(const std::string& aFileName, const std::string& aFolder) {
  platform::MutexLock lock(logMutex());
  TLogFile file(aFileName, aFolder);
  return file.isLogFileExits();
}

// ---------------------------------------------------------------------------------------------
// The log that never fails

namespace {

// Each channel reports at most once a minute; the sink's minute starts when it first hears, so a
// failure before the window exists still reaches it.
struct TFailureReport {
  struct TChannel {
    std::chrono::steady_clock::time_point last;
    bool reported = false;
    bool due(std::chrono::steady_clock::time_point aNow) {
      if (reported && aNow - last < std::chrono::minutes(1)) return false;
      reported = true;
      last = aNow;
      return true;
    }
  };
  platform::Mutex mutex;
  TLogFailureSink sink GUARDED_BY(mutex);
  TChannel standardError GUARDED_BY(mutex), window GUARDED_BY(mutex);
};

TFailureReport& failureReport() {
  static auto* report = new TFailureReport();
  return *report;
}

void ReportLogFailure(const std::string& aError) noexcept {
  try {
    TFailureReport& report = failureReport();
    platform::MutexLock lock(report.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (report.standardError.due(now)) {
      std::cerr << "trivoDesk: a log line was not written: " << aError << std::endl;
    }
    if (report.sink && report.window.due(now)) report.sink(aError);
  } catch (...) {
    // Standard error and the window are the last report channels: nothing is left to tell.
  }
}

}  // namespace

void WriteLog(const std::string& aMsg) noexcept {
  try {
    TLogWrapper::LogError(kLogFileName, kLogFolder, aMsg);
  } catch (const std::exception& e) {
    ReportLogFailure(e.what());
  } catch (...) {
    ReportLogFailure("unknown error");
  }
}

void SetLogFailureSink(TLogFailureSink aSink) {
  TFailureReport& report = failureReport();
  platform::MutexLock lock(report.mutex);
  report.sink = std::move(aSink);
}
