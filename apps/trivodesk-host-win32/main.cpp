// trivodesk-host.exe: loads TrivoDesk.dll the way the POS does (LoadLibrary, then the stdcall
// entry ShowTrivoDesk) and keeps the process serving the phones until Ctrl-C, Ctrl-Break or the
// console's closing. It takes the options of the Linux trivodesk-host, so that one black-box test
// drives either: --check and --pairing print what the Linux program prints (HostModes.h), and
// --env-file reads the same NAME=value file; --window-snapshot, which needs the window, is
// refused with status 2.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../trivodesk-host/HostModes.h"
#include "host/TrivoDeskExport.h"
#include "platform/EnvironmentFile.h"
#include "trivodesk/version.h"

namespace {

constexpr const char* kUsage = R"(Usage: trivodesk-host.exe --db-host H --db-name N --db-port P --db-user U
                          [--db-password W] [--temp-path T] --wp-id ID --emp-id ID
                          [--show] [--library PATH]
       trivodesk-host.exe --check (with the options above)
       trivodesk-host.exe --env-file FILE --check
       trivodesk-host.exe --pairing --wp-id ID --emp-id ID
       trivodesk-host.exe --version | --help

Loads TrivoDesk.dll (beside this program, or --library PATH) with LoadLibrary, as the POS does,
and calls its entry ShowTrivoDesk once; the service then runs until Ctrl-C. With --show the
entry shows the control window modally and returns when it is closed, which only hides it. The options are those
of trivodesk-host (keys 0 to 7 of the entry's map: --db-host, --db-name, --db-port, --db-user,
--db-password, --temp-path, --wp-id, --emp-id; an option left out is an empty string). Prefer
TRIVODESK_DB_PASSWORD to --db-password: an option shows in the process list.

  --check               check the deployment and exit, as trivodesk-host --check does: the
                        settings, the database login, each right the account needs, the POS
                        tables, the ports, the log folder, the phones' account password and the
                        push settings; one line per check, OK, WARN or FAIL with what to do
  --pairing             print the pairing code (block characters) and its payload, and exit
  --env-file FILE       read NAME=value lines from FILE into the environment first (the host
                        parameters TRIVODESK_DB_HOST, TRIVODESK_DB_NAME, TRIVODESK_DB_PORT,
                        TRIVODESK_DB_USER, TRIVODESK_WP_ID and TRIVODESK_EMP_ID are taken from
                        it unless given as options)

The deployment settings come from the settings file (TRIVODESK_CONFIG, else
TrivoDesk\trivodesk.conf in the user's local application data folder, else in the common
application data folder) and from the TRIVODESK_* environment variables.

Exit status: 0 after Ctrl-C (--check: when every check passed), 1 when a check fails, the
environment file cannot be read, the library cannot be loaded or its entry fails, 2 for a wrong
command line (and for --window-snapshot, not available here).
)";

HANDLE gStop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  ::SetEvent(gStop);
  return TRUE;
}

int UsageError(const std::string& aText) {
  std::fprintf(stderr, "trivodesk-host: %s\n%s", aText.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::map<std::string, int> kKeys = {
      {"--db-host", 0},     {"--db-name", 1},   {"--db-port", 2}, {"--db-user", 3},
      {"--db-password", 4}, {"--temp-path", 5}, {"--wp-id", 6},   {"--emp-id", 7}};
  std::map<int, std::string> values;
  bool show = false;
  bool check = false;
  bool pairing = false;
  std::string library = "TrivoDesk.dll";
  // The environment file first: its variables are what the service gets; the options come after.
  std::string envFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--env-file") {
      if (i + 1 >= argc) return UsageError("--env-file needs a value");
      envFile = argv[++i];
    } else if (arg.rfind("--env-file=", 0) == 0) {
      envFile = arg.substr(std::strlen("--env-file="));
    }
  }
  if (!envFile.empty()) {
    try {
      for (const platform::EnvironmentAssignment& a : platform::readEnvironmentFile(envFile)) {
        ::_putenv_s(a.name.c_str(), a.value.c_str());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "trivodesk-host: %s\n", e.what());
      return 1;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool inlineValue = false;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    const auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("trivodesk-host %s\n", trivodesk::kVersionText);
      return 0;
    } else if (arg == "--show") {
      show = true;
    } else if (arg == "--check" || arg == "--pairing") {
      if (inlineValue) return UsageError("option " + arg + " takes no value");
      (arg == "--check" ? check : pairing) = true;
      if (check && pairing) return UsageError("--check and --pairing exclude each other");
    } else if (arg == "--env-file") {
      if (!takeValue()) return UsageError("--env-file needs a value");  // read above
    } else if (arg == "--window-snapshot") {
      return UsageError(arg + " is not available in the Windows host program");
    } else if (arg == "--library") {
      if (!takeValue()) return UsageError("--library needs a value");
      library = value;
    } else if (auto key = kKeys.find(arg); key != kKeys.end()) {
      if (!takeValue()) return UsageError(arg + " needs a value");
      values[key->second] = value;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (!envFile.empty()) {
    static const std::map<int, const char*> kUnitVariables = {
        {0, "TRIVODESK_DB_HOST"}, {1, "TRIVODESK_DB_NAME"}, {2, "TRIVODESK_DB_PORT"},
        {3, "TRIVODESK_DB_USER"}, {6, "TRIVODESK_WP_ID"},   {7, "TRIVODESK_EMP_ID"}};
    for (const auto& [key, variable] : kUnitVariables) {
      if (values.count(key)) continue;
      if (const char* value = std::getenv(variable)) values[key] = value;
    }
  }
  if (values.count(4) == 0) {
    if (const char* password = std::getenv("TRIVODESK_DB_PASSWORD")) values[4] = password;
  }
  // The pairing code's block characters and the checks' texts are UTF-8.
  ::SetConsoleOutputCP(CP_UTF8);
  if (check) {
    return RunCheckMode(THostCheckInput{values[0], values[1], values[2], values[3], values[4],
                                        values[6], values[7], envFile});
  }
  if (pairing) return RunPairingMode("trivodesk-host", values[6], values[7]);
  // Every copy of a log line on standard error, as the Linux host program asks for them.
  ::SetEnvironmentVariableA("TRIVODESK_LOG_STDERR", "1");
  ::_putenv_s("TRIVODESK_LOG_STDERR", "1");

  HMODULE module = ::LoadLibraryA(library.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "trivodesk-host: cannot load %s (error %lu)\n", library.c_str(),
                 ::GetLastError());
    return 1;
  }
  auto entry = reinterpret_cast<ShowTrivoDeskProc>(
      reinterpret_cast<void*>(::GetProcAddress(module, TRIVODESK_ENTRY_NAME)));
  if (entry == nullptr) {
    std::fprintf(stderr, "trivodesk-host: %s has no entry %s\n", library.c_str(),
                 TRIVODESK_ENTRY_NAME);
    return 1;
  }
  std::vector<TrivoDeskParam> params;
  for (int key = 0; key < 8; ++key) params.push_back({key, values[key].c_str()});
  // Before the call: with --show it returns only when the window is closed.
  gStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  char error[1024] = {};
  const int result = entry(params.data(), params.size(), show ? 1 : 0, error, sizeof error);
  if (result != TRIVODESK_OK) {
    std::fprintf(stderr, "trivodesk-host: ShowTrivoDesk failed (%d): %s\n", result, error);
    return 1;
  }
  std::fprintf(stderr, "trivodesk-host: serving; Ctrl-C ends\n");
  // The library's window lives on this thread: its messages (the log's lines among them) are
  // taken here while it is hidden, as the POS's own message loop takes them.
  while (::MsgWaitForMultipleObjects(1, &gStop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  // The service's threads are still running: end without running the static destructors.
  std::fflush(nullptr);
  ::ExitProcess(0);
}
