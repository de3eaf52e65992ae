// trivodesk-host: loads the plug-in the way the POS host does (dlopen, then one call of the
// entry) and keeps the process serving the phones until SIGINT or SIGTERM; run by hand, or as
// the systemd service trivodesk.service.
//
// Before the plug-in is loaded the program checks what would make serving impossible (the
// settings, the database parameters and login, the two ports) and ends with status 1 when one
// fails; --check runs every check of a deployment and --pairing only draws the pairing code.
//
// After the entry's call the program runs its main loop (EventLoop.h: the window's event loop, or
// a plain wait in a build without the window). It asks the plug-in for copies of the log lines on
// standard error (TRIVODESK_LOG_STDERR), so that they reach the terminal or the journal as they
// come, the window shown or not.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "HostModes.h"
#include "Pairing.h"
#include "host/DeploymentChecks.h"
#include "host/HostParamMap.h"
#include "host/TrivoDeskExport.h"
#include "platform/DeploymentSettings.h"
#include "platform/EnvironmentFile.h"
#include "platform/LogEcho.h"
#include "platform/Network.h"
#include "platform/ServiceManager.h"
#include "platform/WebClient.h"
#include "trivodesk/version.h"

namespace {

constexpr const char* kProgram = "trivodesk-host";

const char* const kUsage = R"(Usage: trivodesk-host --db-host H --db-name N --db-port P --db-user U
                      [--db-password W] [--temp-path T] --wp-id ID --emp-id ID
                      [--show] [--library PATH] [--window-snapshot FILE.png]
       trivodesk-host --check (with the options above)
       trivodesk-host --env-file /etc/trivodesk/trivodesk.env --check
       trivodesk-host --pairing --wp-id ID --emp-id ID
       trivodesk-host --version | --help

Loads the TrivoDesk plug-in (libtrivodesk.so.1) with dlopen, as the POS host does, and calls its
entry ShowTrivoDesk once. The service (REST on the HTTP port, the phones' MySQL account, the
pairing code) then runs until the program gets SIGINT (Ctrl-C) or SIGTERM.

Host parameters (keys 0 to 7 of the entry's map, in this order; an option left out is passed
as an empty string):
  --db-host H           0  address of the POS MySQL server, or the nodes of a Galera cluster
                           as a comma-separated list of host or host:port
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
  --env-file FILE       read FILE first, as systemd reads the unit's EnvironmentFile= (NAME=value
                        lines, # and ; comment lines, single and double quotes as systemd takes
                        them, nothing expanded, nothing run), and put its variables in the
                        environment; the host parameters the unit passes from it
                        (TRIVODESK_DB_HOST, TRIVODESK_DB_NAME, TRIVODESK_DB_PORT,
                        TRIVODESK_DB_USER, TRIVODESK_WP_ID, TRIVODESK_EMP_ID) are then taken from
                        those variables unless given as options
  --check               check the deployment and exit: the environment file (only its owner may
                        read it), the settings, the database login, each right the account
                        needs (proved by the server), the POS tables, the ports, the log folder,
                        the phones' account password and the push settings; one line per check,
                        OK, WARN or FAIL with what to do (a missing right: the GRANT statement)
  --pairing             print the pairing code (block characters) and its payload, and exit
  --show                show the control window modally; closing it only hides it and the
                        service goes on (the tray icon, where the desktop has a tray, shows
                        it again); a build without the window has none to show
  --library PATH        the plug-in to load (default: libtrivodesk.so.1 next to this program,
                        then in its installed library folder, then the one of the build tree,
                        then the loader's search path)
  --window-snapshot FILE.png
                        once the service answers, write a picture of the window showing its
                        QR code page (not in a build without the window)
  --version             the version
  --help                this text

Before the plug-in is loaded the settings, the database parameters, the database login and
the two ports are checked; a failure is printed to standard error and ends the program. Once
serving, a database that goes away is not fatal. The log lines go to standard error as well
(with journal priorities under systemd), and the pairing code is written as
trivoDesk-pairing.png beside the log file. Without a display the window is drawn offscreen.

The deployment settings (WaiterAccountPassword, HttpPort, ...) come from the settings file
(TRIVODESK_CONFIG, else $XDG_CONFIG_HOME/trivodesk/trivodesk.conf, else
/etc/trivodesk/trivodesk.conf) and from the TRIVODESK_* environment variables. To check the
service's deployment with exactly the values systemd gives it, as root:
  trivodesk-host --env-file /etc/trivodesk/trivodesk.env --check

Exit status: 0 after SIGINT or SIGTERM (--check: when every check passed), 1 when a check
fails, the environment file cannot be read, the plug-in cannot be loaded or its entry fails,
2 for a wrong command line.
)";

enum class TMode { Serve, Check, Pairing };

struct TOptions {
  std::map<int, std::string> params;  // key -> value
  TMode mode = TMode::Serve;
  bool show = false;
  std::string library;
  std::string snapshot;
  std::string envFile;
};

// The value options and their keys.
const std::map<std::string, int> kParamOptions = {
    {"--db-host", kHostName}, {"--db-name", kDBName},      {"--db-port", kPort},
    {"--db-user", kUserName}, {"--db-password", kUserPas}, {"--temp-path", kTempPath},
    {"--wp-id", kWpId},       {"--emp-id", kEmpId},
};

// The variables of the environment file that the unit's command line passes as options.
const std::map<int, const char*> kUnitVariables = {
    {kHostName, "TRIVODESK_DB_HOST"}, {kDBName, "TRIVODESK_DB_NAME"}, {kPort, "TRIVODESK_DB_PORT"},
    {kUserName, "TRIVODESK_DB_USER"}, {kWpId, "TRIVODESK_WP_ID"},     {kEmpId, "TRIVODESK_EMP_ID"},
};

[[noreturn]] void UsageError(const std::string& aMessage) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, aMessage.c_str(), kProgram);
  std::exit(2);
}

// The environment file first: its variables are what the service gets, so they replace any of
// the same name; the options come after it. Its values are secrets and are never printed.
void ReadEnvironmentFile(int argc, char** argv, TOptions& aOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--env-file") {
      if (i + 1 >= argc) UsageError("option --env-file needs a value");
      aOptions.envFile = argv[++i];
    } else if (arg.rfind("--env-file=", 0) == 0) {
      aOptions.envFile = arg.substr(std::strlen("--env-file="));
    }
  }
  if (aOptions.envFile.empty()) return;
  try {
    for (const platform::EnvironmentAssignment& a :
         platform::readEnvironmentFile(aOptions.envFile)) {
      ::setenv(a.name.c_str(), a.value.c_str(), 1);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    std::exit(1);
  }
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  ReadEnvironmentFile(argc, argv, options);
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
    auto flag = [&](const char* aName) {
      if (inlineValue) UsageError(std::string("option ") + aName + " takes no value");
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      flag("--version");
      std::printf("%s %s\n", kProgram, trivodesk::kVersionText);
      std::exit(0);
    } else if (arg == "--check" || arg == "--pairing") {
      flag(arg.c_str());
      const TMode mode = arg == "--check" ? TMode::Check : TMode::Pairing;
      if (options.mode != TMode::Serve && options.mode != mode) {
        UsageError("--check and --pairing exclude each other");
      }
      options.mode = mode;
    } else if (arg == "--show") {
      flag("--show");
      options.show = true;
    } else if (arg == "--env-file") {
      value();  // read before the other options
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
  if (!options.envFile.empty()) {
    for (const auto& [key, variable] : kUnitVariables) {
      if (options.params.count(key)) continue;
      if (const char* value = std::getenv(variable)) options.params[key] = value;
    }
  }
  if (!options.params.count(kUserPas)) {
    if (const char* password = std::getenv("TRIVODESK_DB_PASSWORD"))
      options.params[kUserPas] = password;
  }
  return options;
}

std::string Param(const TOptions& aOptions, int aKey) {
  const auto it = aOptions.params.find(aKey);
  return it == aOptions.params.end() ? std::string() : it->second;
}

void ErrorLine(const std::string& aText) { HostErrorLine(aText); }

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
    candidates.push_back(ProgramFolder() + "/" TRIVODESK_LIBRARY_SONAME);
    candidates.push_back(ProgramFolder() + "/" TRIVODESK_INSTALLED_LIBRARY);
    candidates.push_back(TRIVODESK_BUILD_LIBRARY);
    candidates.push_back(TRIVODESK_LIBRARY_SONAME);
  }
  std::string errors;
  for (const std::string& path : candidates) {
    if (path.find('/') != std::string::npos && ::access(path.c_str(), F_OK) != 0) continue;
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    errors += std::string("\n  ") + ::dlerror();
  }
  ErrorLine(std::string(kProgram) + ": cannot load the plug-in" +
            (errors.empty() ? " (" TRIVODESK_LIBRARY_SONAME " not found)" : errors));
  return nullptr;
}

// True once GET TestConnect on the loopback address answers with HTTP 200.
bool RestAnswers(std::uint16_t aPort) {
  try {
    platform::webclient::Client client;
    client.setTimeouts(std::chrono::seconds(2), std::chrono::seconds(2));
    return client
               .get("http://127.0.0.1:" + std::to_string(aPort) +
                    "/datasnap/rest/TServerWaiterClass/TestConnect/")
               .status == 200;
  } catch (const platform::webclient::HttpError&) {
    return false;  // not listening yet
  }
}

std::atomic<bool> gStop{false};

// Waits for SIGINT or SIGTERM (blocked in every thread) and ends the main loop, a modal display
// of the window included.
void SignalWaiter(sigset_t aSignals) {
  int signal = 0;
  while (::sigwait(&aSignals, &signal) != 0) {
  }
  gStop = true;
  hostloop::Stop();
}

// The service has no stop: the process ends without tearing down its threads.
[[noreturn]] void Finish(int aStatus) {
  std::fflush(nullptr);
  std::_Exit(aStatus);
}

// What the program needs once the plug-in serves; kept for the whole run.
struct TService {
  TOptions options;
  ShowTrivoDeskProc entry = nullptr;
  std::vector<std::string> values = std::vector<std::string>(kEmpId + 1);
  std::vector<TrivoDeskParam> pairs;
  std::uint16_t httpPort = 3431;
  std::string address;
  std::string restUrl;
  bool started = false;

  int Call(bool aShow) {
    char error[1024] = {};
    const int result = entry(pairs.data(), pairs.size(), aShow ? 1 : 0, error, sizeof error);
    if (result != TRIVODESK_OK) {
      ErrorLine(std::string(kProgram) + ": ShowTrivoDesk failed (" + std::to_string(result) +
                "): " + error);
    }
    return result;
  }
};

TService* gService = nullptr;

// Runs once the first entry call has brought the service up: on return of that call, or, with
// --show, inside the window's modal display, so that it sees the window shown.
void AfterStart() {
  TService& service = *gService;
  if (service.started || gStop) return;
  service.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!RestAnswers(service.httpPort)) {
    if (gStop) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ErrorLine(std::string(kProgram) + ": the REST service does not answer on port " +
                std::to_string(service.httpPort) + " (the log lines above say why)");
      Finish(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  platform::service::notify("READY=1\nSTATUS=serving " + service.restUrl);

  const std::string wpId = service.values[kWpId];
  if (!wpId.empty()) {
    try {
      const std::string png = PairingPngPath();
      const TQrMatrix matrix =
          EncodePairingSymbol(FormatPairingPayload(service.address, wpId, service.values[kEmpId]));
      if (WritePairingPng(matrix, png)) {
        std::printf("Pairing picture: %s\n", png.c_str());
      } else {
        ErrorLine(std::string(kProgram) + ": cannot write the pairing picture " + png);
      }
    } catch (const std::exception& e) {
      ErrorLine(std::string(kProgram) + ": no pairing picture: " + e.what());
    }
  }
  if (!service.options.snapshot.empty()) {
    if (!hostloop::WriteSnapshot(service.options.snapshot)) {
      ErrorLine(std::string(kProgram) + ": cannot write the snapshot " + service.options.snapshot);
    } else {
      std::printf("Window snapshot: %s\n", service.options.snapshot.c_str());
    }
  }
  // A closed window comes back through the entry, as the POS brings it back.
  hostloop::AddTrayIcon([&service] { service.Call(true); });
  std::printf("Serving; stop with Ctrl-C.\n");
  std::fflush(stdout);
}

THostCheckInput CheckInput(const TOptions& aOptions) {
  return THostCheckInput{Param(aOptions, kHostName), Param(aOptions, kDBName),
                         Param(aOptions, kPort),     Param(aOptions, kUserName),
                         Param(aOptions, kUserPas),  Param(aOptions, kWpId),
                         Param(aOptions, kEmpId),    aOptions.envFile};
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  if (options.mode == TMode::Check) return RunCheckMode(CheckInput(options));
  if (options.mode == TMode::Pairing) {
    return RunPairingMode(kProgram, Param(options, kWpId), Param(options, kEmpId));
  }

  // Fail fast: what makes serving impossible ends the program before anything starts.
  bool startable = true;
  for (const THostCheckResult& result : RunChecks(CheckInput(options), THostCheckScope::StartUp)) {
    if (!result.ok) ErrorLine(FormatCheckLine(result));
    startable = startable && result.ok;
  }
  if (!startable) {
    ErrorLine(std::string(kProgram) + ": not started ('" + kProgram +
              " --check' checks the whole deployment)");
    return 1;
  }

  // The plug-in's log lines on standard error as well (an explicit choice of the caller stays).
  ::setenv("TRIVODESK_LOG_STDERR", "1", 0);

  // Every thread the plug-in starts inherits this mask, so the signals reach only the waiter.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread(SignalWaiter, stopSignals).detach();

  static TService service;
  gService = &service;
  service.options = options;

  void* library = LoadLibrary(options.library);
  if (library == nullptr) Finish(1);
  service.entry = reinterpret_cast<ShowTrivoDeskProc>(::dlsym(library, TRIVODESK_ENTRY_NAME));
  if (service.entry == nullptr) {
    ErrorLine(std::string(kProgram) + ": the plug-in has no entry " + TRIVODESK_ENTRY_NAME);
    Finish(1);
  }

  for (const auto& [key, value] : options.params) service.values[key] = value;
  for (int key = kHostName; key <= kEmpId; ++key)
    service.pairs.push_back({key, service.values[key].c_str()});

  // What the phone pairs with (the plug-in reads the same address and settings); printed before
  // the call, because with --show the call returns only when the window is closed. The checks
  // above have read the settings already.
  try {
    service.httpPort = platform::DeploymentSettings::load().httpPort;
  } catch (const std::exception& e) {
    ErrorLine(std::string(kProgram) + ": " + e.what());  // changed since the check a moment ago
    Finish(1);
  }
  service.address = platform::firstLocalIPv4();
  service.restUrl = "http://" + (service.address.empty() ? "127.0.0.1" : service.address) + ":" +
                    std::to_string(service.httpPort) + "/datasnap/rest/TServerWaiterClass/";
  std::printf("Pairing payload: %sWpId=%sEmpId=%s\n", service.address.c_str(),
              service.values[kWpId].c_str(), service.values[kEmpId].c_str());
  std::printf("REST base URL: %s\n", service.restUrl.c_str());
  std::fflush(stdout);

  // With --show the entry returns only when the window is closed: the work after start-up then
  // runs inside the window's modal display.
  hostloop::BeforeFirstCall(options.show, &AfterStart);
  if (service.Call(options.show) != TRIVODESK_OK) Finish(1);
  AfterStart();

  if (!gStop) hostloop::Run();
  platform::service::notify("STOPPING=1");
  std::printf("%s: stopped\n", kProgram);
  Finish(0);
}
