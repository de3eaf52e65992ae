#include "data/LogFile.classes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "platform/DeploymentSettings.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/LockGuarded.h"
#include "platform/LogEcho.h"
#include "platform/Mutex.h"
#include "platform/Regional.h"

namespace {

// One writer at a time: every line whole, none lost.
platform::Mutex& logMutex() {
  static auto* m = new platform::Mutex();
  return *m;
}

// Where the lines go: the root found once, and whether the sub-folder is in it.
struct TLogPlace {
  TLogRootLookup lookup;  // empty: platform::logRootFolder
  bool known = false;
  std::string fileName, folder;  // the name parts it was found for
  std::string root;
  bool nested = false;  // root + folder is a directory

  std::string path() const { return root + (nested ? folder : std::string()) + fileName; }
};

platform::LockGuarded<TLogPlace>& logPlace() {
  static auto* place = new platform::LockGuarded<TLogPlace>();
  return *place;
}

void forgetLogPlace() { logPlace().lock()->known = false; }

// A line beyond kLogLineLimit bytes keeps its first kLogLineLimit bytes (never half a UTF-8
// character) and says how long it was: one request cannot grow the log by its own size.
// `omitted`: bytes left out of the line before it came here.
void cutLongLine(std::string& line, std::size_t omitted) {
  if (line.size() <= kLogLineLimit) return;
  const std::size_t full = line.size() + omitted;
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
  std::string path = ResolveLogPath();
  // Appends to an existing file, creates a missing one. The kept place may be gone (the folder
  // removed, the file's place taken): the root is looked up again and the line goes there.
  fFile = platform::files::open(path, "ab");
  if (!fFile) {
    path = ResolveLogPath(true);
    fFile = platform::files::open(path, "ab");
  }
  if (!fFile) {
    const int error = errno;
    forgetLogPlace();
    throw TLogIoError(ioErrorText("Cannot open the log file", path, error));
  }
}

TLogFile::~TLogFile() {
  if (fFile) std::fclose(fFile);
}

std::string TLogFile::ResolveLogPath(bool aAgain) const {
  auto place = logPlace().lock();
  if (aAgain || !place->known || place->fileName != fFileName || place->folder != fFileFolder) {
    place->root = place->lookup ? place->lookup() : platform::logRootFolder();
    platform::createDataHomeFolderForRoot(place->root);
    place->fileName = fFileName;
    place->folder = fFileFolder;
    place->nested = platform::files::isDirectory(place->root + fFileFolder);
    place->known = true;
  } else if (!place->nested) {
    // The user may create the sub-folder at any time to collect the log there.
    place->nested = platform::files::isDirectory(place->root + fFileFolder);
  }
  return place->path();
}

std::string LogFilePath(const std::string& aFileName, const std::string& aFolder) {
  const std::string root = platform::logRootFolder();
  if (platform::files::isDirectory(root + aFolder)) return root + aFolder + aFileName;
  return root + aFileName;
}

bool TLogFile::isLogFileExits() const {
  return platform::files::exists(ResolveLogPath());
}

void TLogFile::Error(const std::string& aMsg, std::size_t aOmitted) {
  const platform::Regional& regional = platform::Regional::current();
  std::string line = regional.formatDateTime(platform::Regional::now());
  line += ": ";
  // Only what the cut keeps (and the bytes that show where it falls) is copied.
  const std::size_t keep = std::min(aMsg.size(), kLogLineLimit + 8);
  line.append(aMsg, 0, keep);
  cutLongLine(line, aOmitted + (aMsg.size() - keep));
  line += "\r\n";
  const std::string bytes = platform::files::toLocalCodePage(line);
  if (std::fwrite(bytes.data(), 1, bytes.size(), fFile) != bytes.size() ||
      std::fflush(fFile) != 0) {
    const int error = errno;
    const std::string path = ResolveLogPath();
    forgetLogPlace();
    throw TLogIoError(ioErrorText("Cannot write the log file", path, error));
  }
}

void TLogWrapper::LogError(const std::string& aFileName, const std::string& aFolder,
                           const std::string& aMsg, std::size_t aOmitted) {
  // The copy for an admin's terminal or journal comes first: it is there even when the file
  // cannot be written.
  platform::logecho::write(aMsg, platform::logecho::Severity::Error);
  platform::MutexLock lock(logMutex());
  TLogFile file(aFileName, aFolder);
  file.Error(aMsg, aOmitted);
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

void WriteLogLine(const std::string& aMsg, std::size_t aOmitted = 0) noexcept {
  try {
    TLogWrapper::LogError(kLogFileName, kLogFolder, aMsg, aOmitted);
  } catch (const std::exception& e) {
    ReportLogFailure(e.what());
  } catch (...) {
    ReportLogFailure("unknown error");
  }
}

// The budget's admission, then the line; aOmitted as for TLogFile::Error.
void WriteAdmitted(const std::string& aMsg, std::size_t aOmitted) noexcept {
  bool admitted = true;
  std::vector<std::string> reports;
  try {
    admitted = LogBudget().Admit(TLogSource::current(), aMsg, reports);
  } catch (...) {
    // No memory for the bookkeeping: the line goes out as it would without a budget.
  }
  for (const std::string& report : reports) WriteLogLine(report);
  if (admitted) WriteLogLine(aMsg, aOmitted);
}

}  // namespace

void WriteLog(const std::string& aMsg) noexcept { WriteAdmitted(aMsg, 0); }

void WriteLog(std::string_view aHead, std::string_view aText) noexcept {
  try {
    // The copy on standard error is the whole text; the file's line keeps its first
    // kLogLineLimit bytes (and the budget counts no more of it), so a longer text is copied only
    // that far.
    const std::size_t keep = kLogLineLimit + 8;
    std::string message(aHead);
    if (platform::logecho::enabled() || aHead.size() + aText.size() <= keep) {
      message.append(aText);
      return WriteAdmitted(message, 0);
    }
    message.append(aText.substr(0, keep));
    WriteAdmitted(message, aText.size() - keep);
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

void SetLogRootLookup(TLogRootLookup aLookup) {
  auto place = logPlace().lock();
  place->lookup = std::move(aLookup);
  place->known = false;
}

// ---------------------------------------------------------------------------------------------
// Sources and their budget

namespace {
thread_local const TLogSource* tLogSource = nullptr;
}  // namespace

TLogSource::TLogSource(std::string aAddress)
    : fAddress(std::move(aAddress)), fPrevious(tLogSource) {
  tLogSource = this;
}

TLogSource::~TLogSource() { tLogSource = fPrevious; }

const std::string& TLogSource::current() {
  static const std::string kNone;
  return tLogSource ? tLogSource->fAddress : kNone;
}

TLogBudget::TLogBudget(std::size_t aBytesPerMinute, TClock aClock)
    : fBytesPerMinute(aBytesPerMinute), fClock(std::move(aClock)) {}

void TLogBudget::Reset(std::size_t aBytesPerMinute, TClock aClock) {
  platform::MutexLock lock(fMutex);
  fBytesPerMinute = aBytesPerMinute;
  fClock = std::move(aClock);
  fAddresses.clear();
  fNextSweep = TimePoint::max();
}

std::size_t TLogBudget::LineBytes(const std::string& aMsg) {
  // "31.12.2026 23:59:59: " and CR LF around the message as the file holds it.
  constexpr std::size_t kStampAndEnd = 21 + 2;
  return kStampAndEnd + std::min(aMsg.size(), kLogLineLimit);
}

TLogBudget::TimePoint TLogBudget::Now() const {
  return fClock ? fClock() : std::chrono::steady_clock::now();
}

void TLogBudget::Sweep(TimePoint aNow, std::vector<std::string>& aReports) {
  fNextSweep = TimePoint::max();
  for (auto it = fAddresses.begin(); it != fAddresses.end();) {
    const TAddress& a = it->second;
    if (aNow - a.start < std::chrono::minutes(1)) {
      fNextSweep = std::min(fNextSweep, a.start + std::chrono::minutes(1));
      ++it;
      continue;
    }
    if (a.leftOutLines > 0) {
      aReports.push_back("С адреса " + it->first + " за минуту с " +
                         platform::Regional::current().formatDateTime(a.wallStart) +
                         " в журнал не записано строк: " + std::to_string(a.leftOutLines) +
                         ", байт: " + std::to_string(a.leftOutBytes));
    }
    it = fAddresses.erase(it);
  }
}

bool TLogBudget::Admit(const std::string& aAddress, const std::string& aMsg,
                       std::vector<std::string>& aReports) {
  platform::MutexLock lock(fMutex);
  const TimePoint now = Now();
  if (now >= fNextSweep) Sweep(now, aReports);
  if (aAddress.empty()) return true;
  auto [it, added] = fAddresses.try_emplace(aAddress);
  TAddress& a = it->second;
  if (added) {
    a.start = now;
    a.wallStart = platform::Regional::now();
    fNextSweep = std::min(fNextSweep, now + std::chrono::minutes(1));
  }
  const std::size_t bytes = LineBytes(aMsg);
  if (a.leftOutLines == 0 && a.used + bytes <= fBytesPerMinute) {
    a.used += bytes;
    return true;
  }
  ++a.leftOutLines;
  a.leftOutBytes += bytes;
  return false;
}

TLogBudget& LogBudget() {
  static auto* budget = [] {
    std::size_t bytes = platform::DeploymentSettings{}.logBytesPerAddress;
    try {
      bytes = platform::DeploymentSettings::current().logBytesPerAddress;
    } catch (...) {
      // Unreadable settings stop the host before any request; the default serves until then.
    }
    return new TLogBudget(bytes);
  }();
  return *budget;
}
