// trivodesk-host: loads the plug-in the way the POS host does (dlopen, then one call of the
// entry) and keeps the process serving the phones until SIGINT or SIGTERM.
//
// The program does not create a Qt application object itself: the plug-in does, on the first
// call, as it must for a host that is not a Qt program. Afterwards the program runs the event
// loop of that object so that the window's log keeps taking lines, copies new log lines to
// standard output, and can take a picture of the window. The plug-in exports only its entry: the
// program reaches the window through Qt's meta-object system, by what the window offers
// (host/WindowMeta.h).

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/TrivoDeskExport.h"
#include "host/WindowMeta.h"
#include "platform/DeploymentSettings.h"
#include "platform/Network.h"

namespace {

constexpr const char* kProgram = "trivodesk-host";

const char* const kUsage = R"(Usage: trivodesk-host --db-host H --db-name N --db-port P --db-user U
                      [--db-password W] [--temp-path T] --wp-id ID --emp-id ID
                      [--show] [--library PATH] [--window-snapshot FILE.png]

Loads the TrivoDesk plug-in (libtrivodesk.so) with dlopen, as the POS host does, and calls its
entry ShowTrivoDesk once. The service (REST on the HTTP port, the phones' MySQL account, the
pairing code) then runs until the program gets SIGINT (Ctrl-C) or SIGTERM.

Host parameters (keys 0 to 7 of the entry's map, in this order; an option left out is passed
as an empty string):
  --db-host H           0  address of the POS MySQL server
  --db-name N           1  name of the POS database
  --db-port P           2  TCP port of the MySQL server
  --db-user U           3  MySQL account the plug-in works under; it must be allowed to create
                           accounts, grant privileges and set global variables
  --db-password W       4  that account's password. Prefer the environment variable
                           TRIVODESK_DB_PASSWORD: an option shows in the process list. The
                           option wins when both are given.
  --temp-path T         5  a temporary-files folder of the host
  --wp-id ID            6  workplace id of this workstation (the pairing code needs it)
  --emp-id ID           7  id of the employee logged in at the host

Other options:
  --show                show the control window modally; closing it only hides it and the
                        service goes on
  --library PATH        the plug-in to load (default: libtrivodesk.so next to this program,
                        then the one of the build tree, then the loader's search path)
  --window-snapshot FILE.png
                        after the entry call, write a picture of the window showing its
                        QR code page
  --help                this text

Without a display the window is drawn offscreen. New lines of the window's log are copied to
standard output. The deployment settings (WaiterAccountPassword, HttpPort, ...) come from the
file named by TRIVODESK_CONFIG and from the TRIVODESK_* environment variables.

Exit status: 0 after SIGINT or SIGTERM, 1 when the plug-in cannot be loaded or its entry fails,
2 for a wrong command line.
)";

struct TOptions {
  std::map<int, std::string> params;  // key -> value
  bool show = false;
  std::string library;
  std::string snapshot;
};

// The value options and their keys.
const std::map<std::string, int> kParamOptions = {
    {"--db-host", 0},     {"--db-name", 1},   {"--db-port", 2}, {"--db-user", 3},
    {"--db-password", 4}, {"--temp-path", 5}, {"--wp-id", 6},   {"--emp-id", 7},
};

[[noreturn]] void UsageError(const std::string& aMessage) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, aMessage.c_str(), kProgram);
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) UsageError("option " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--show") {
      if (inlineValue) UsageError("option --show takes no value");
      options.show = true;
    } else if (arg == "--library") {
      options.library = value();
    } else if (arg == "--window-snapshot") {
      options.snapshot = value();
    } else if (auto it = kParamOptions.find(arg); it != kParamOptions.end()) {
      options.params[it->second] = value();
    } else {
      UsageError("unknown argument " + arg);
    }
  }
  if (!options.params.count(4)) {
    if (const char* password = std::getenv("TRIVODESK_DB_PASSWORD")) options.params[4] = password;
  }
  return options;
}

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/'));
}

void* LoadLibrary(const std::string& aExplicit) {
  std::vector<std::string> candidates;
  if (!aExplicit.empty()) {
    candidates.push_back(aExplicit);
  } else {
    candidates.push_back(ProgramFolder() + "/libtrivodesk.so");
    candidates.push_back(TRIVODESK_BUILD_LIBRARY);
    candidates.push_back("libtrivodesk.so");
  }
  std::string errors;
  for (const std::string& path : candidates) {
    if (path.find('/') != std::string::npos && ::access(path.c_str(), F_OK) != 0) continue;
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    errors += std::string("\n  ") + ::dlerror();
  }
  std::fprintf(stderr, "%s: cannot load the plug-in%s\n", kProgram,
               errors.empty() ? " (libtrivodesk.so not found)" : errors.c_str());
  return nullptr;
}

// The plug-in's control window, or null before the entry has made it.
QWidget* Window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits(window_meta::kClassName)) return w;
  }
  return nullptr;
}

bool WriteSnapshot(const std::string& aFile) {
  QWidget* window = Window();
  if (window == nullptr) return false;
  QImage image;
  if (!QMetaObject::invokeMethod(window, window_meta::kQrCodePageImage, Qt::DirectConnection,
                                 Q_RETURN_ARG(QImage, image))) {
    return false;
  }
  return image.save(QString::fromStdString(aFile), "PNG");
}

// Copies the window's log lines that are new since the last call to standard output.
class TLogEcho {
 public:
  void Flush() {
    QWidget* window = Window();
    QStringList lines;
    if (window == nullptr ||
        !QMetaObject::invokeMethod(window, window_meta::kLogLinesFrom, Qt::DirectConnection,
                                   Q_RETURN_ARG(QStringList, lines), Q_ARG(int, fPrinted))) {
      return;
    }
    for (const QString& line : lines) std::printf("[log] %s\n", line.toUtf8().constData());
    fPrinted += static_cast<int>(lines.size());
    std::fflush(stdout);
  }

 private:
  int fPrinted = 0;
};

std::atomic<bool> gStop{false};

// Waits for SIGINT or SIGTERM (blocked in every thread) and ends every event loop of the plug-in's
// application object, a modal display included.
void SignalWaiter(sigset_t aSignals) {
  int signal = 0;
  while (::sigwait(&aSignals, &signal) != 0) {
  }
  gStop = true;
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }
}

// The service has no stop: the process ends without tearing down its threads.
[[noreturn]] void Finish(int aStatus) {
  std::fflush(nullptr);
  std::_Exit(aStatus);
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);

  // Every thread the plug-in starts inherits this mask, so the signals reach only the waiter.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread(SignalWaiter, stopSignals).detach();

  void* library = LoadLibrary(options.library);
  if (library == nullptr) Finish(1);
  auto entry = reinterpret_cast<ShowTrivoDeskProc>(::dlsym(library, TRIVODESK_ENTRY_NAME));
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: the plug-in has no entry %s\n", kProgram, TRIVODESK_ENTRY_NAME);
    Finish(1);
  }

  std::vector<std::string> values(8);
  for (const auto& [key, value] : options.params) values[key] = value;
  std::vector<TrivoDeskParam> pairs;
  for (int key = 0; key < 8; ++key) pairs.push_back({key, values[key].c_str()});

  // What the phone pairs with (the plug-in reads the same address and settings); printed before
  // the call, because with --show the call returns only when the window is closed.
  std::string port = "3431";
  try {
    port = std::to_string(platform::DeploymentSettings::load().httpPort);
  } catch (const std::exception&) {
    // The plug-in reports a bad setting in its log.
  }
  const std::string address = platform::firstLocalIPv4();
  std::printf("Pairing payload: %sWpId=%sEmpId=%s\n", address.c_str(), values[6].c_str(),
              values[7].c_str());
  std::printf("REST base URL: http://%s:%s/datasnap/rest/TServerWaiterClass/\n",
              address.empty() ? "127.0.0.1" : address.c_str(), port.c_str());
  std::fflush(stdout);

  char error[1024] = {};
  const int result = entry(pairs.data(), pairs.size(), options.show ? 1 : 0, error, sizeof error);
  if (result != TRIVODESK_OK) {
    std::fprintf(stderr, "%s: ShowTrivoDesk failed (%d): %s\n", kProgram, result, error);
    Finish(1);
  }

  TLogEcho echo;
  echo.Flush();
  if (!options.snapshot.empty()) {
    if (!WriteSnapshot(options.snapshot)) {
      std::fprintf(stderr, "%s: cannot write the snapshot %s\n", kProgram,
                   options.snapshot.c_str());
    } else {
      std::printf("Window snapshot: %s\n", options.snapshot.c_str());
    }
  }
  std::printf("Serving; stop with Ctrl-C.\n");
  std::fflush(stdout);

  if (!gStop) {
    QTimer echoTimer;
    QObject::connect(&echoTimer, &QTimer::timeout, [&echo] { echo.Flush(); });
    echoTimer.start(500);
    QApplication::exec();
    echo.Flush();
  }
  std::printf("%s: stopped\n", kProgram);
  Finish(0);
}
