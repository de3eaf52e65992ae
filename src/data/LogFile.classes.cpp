#include "data/LogFile.classes.h"

#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "platform/KnownFolders.h"
#include "platform/LogEcho.h"
#include "platform/Mutex.h"
#include "platform/Regional.h"
#include "platform/Utf8.h"

namespace {

// One writer at a time: every line whole, none lost.
platform::Mutex& logMutex() {
  static auto* m = new platform::Mutex();
  return *m;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isCodesetUtf8(const std::string& codeset) {
  return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0;
}

struct IconvHandle {
  iconv_t value;
  explicit IconvHandle(const std::string& to) : value(iconv_open(to.c_str(), "UTF-8")) {}
  ~IconvHandle() {
    if (value != reinterpret_cast<iconv_t>(-1)) iconv_close(value);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
};

// UTF-8 text in the locale's character set; what it cannot represent becomes "?".
std::string toLocaleCharset(const std::string& text) {
  const std::string& codeset = platform::Regional::current().codeset();
  if (isCodesetUtf8(codeset)) return text;
  IconvHandle cd(codeset);
  if (cd.value == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  out.reserve(text.size());
  char buffer[256];
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t r = iconv(cd.value, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unrepresentable: one substitute for one UTF-8 character; malformed: one for each maximal
      // invalid subsequence.
      const std::size_t skip =
          platform::utf8::maximalSubpartLength(std::string_view(in, inLeft), 0);
      out += '?';
      in += skip;
      inLeft -= skip;
      iconv(cd.value, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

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
  platform::createDataHomeFolderForRoot();
  const std::string path = ResolveLogPath();
  // Appends to an existing file, creates a missing one.
  fFile = std::fopen(path.c_str(), "ab");
  if (!fFile) throw TLogIoError(ioErrorText("Cannot open the log file", path, errno));
}

TLogFile::~TLogFile() {
  if (fFile) std::fclose(fFile);
}

std::string TLogFile::ResolveLogPath() const { return LogFilePath(fFileName, fFileFolder); }

std::string LogFilePath(const std::string& aFileName, const std::string& aFolder) {
  const std::string root = platform::logRootFolder();
  if (isDirectory(root + aFolder)) return root + aFolder + aFileName;
  return root + aFileName;
}

bool TLogFile::isLogFileExits() const {
  struct stat st {};
  return ::stat(ResolveLogPath().c_str(), &st) == 0;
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
  const std::string bytes = toLocaleCharset(line);
  if (std::fwrite(bytes.data(), 1, bytes.size(), fFile) != bytes.size() ||
      std::fflush(fFile) != 0) {
    throw TLogIoError(ioErrorText("Cannot write the log file", ResolveLogPath(), errno));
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

void WriteLog(std::string_view aHead, std::string_view aText) noexcept {
  try {
    // The copy on standard error is the whole text; the file's line keeps its first
    // kLogLineLimit bytes, so a longer text is copied only that far.
    const std::size_t keep = kLogLineLimit + 8;
    if (platform::logecho::enabled() || aHead.size() + aText.size() <= keep) {
      std::string message(aHead);
      message.append(aText);
      return WriteLog(message);
    }
    std::string message(aHead);
    message.append(aText.substr(0, keep));
    TLogWrapper::LogError(kLogFileName, kLogFolder, message, aText.size() - keep);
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
