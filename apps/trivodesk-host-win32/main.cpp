// trivodesk-host.exe: loads TrivoDesk.dll the way the POS does (LoadLibrary, then the stdcall
// entry ShowTrivoDesk) and keeps the process serving the phones until Ctrl-C, Ctrl-Break or the
// console's closing. It takes the options of the Linux trivodesk-host, so that one black-box test
// drives either; what needs the window or the deployment checks (--check, --pairing,
// --window-snapshot) is refused here with status 2 until the Windows library has them.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/TrivoDeskExport.h"
#include "trivodesk/version.h"

namespace {

constexpr const char* kUsage = R"(Usage: trivodesk-host.exe --db-host H --db-name N --db-port P --db-user U
                          [--db-password W] [--temp-path T] --wp-id ID --emp-id ID
                          [--show] [--library PATH]
       trivodesk-host.exe --version | --help

Loads TrivoDesk.dll (beside this program, or --library PATH) with LoadLibrary, as the POS does,
and calls its entry ShowTrivoDesk once; the service then runs until Ctrl-C. With --show the
entry shows the control window modally and returns when it is closed, which only hides it. The options are those
of trivodesk-host (keys 0 to 7 of the entry's map: --db-host, --db-name, --db-port, --db-user,
--db-password, --temp-path, --wp-id, --emp-id; an option left out is an empty string). Prefer
TRIVODESK_DB_PASSWORD to --db-password: an option shows in the process list.

Exit status: 0 after Ctrl-C, 1 when the library cannot be loaded or its entry fails, 2 for a
wrong command line (and for --check, --pairing and --window-snapshot, not available here).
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
  std::string library = "TrivoDesk.dll";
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
    } else if (arg == "--check" || arg == "--pairing" || arg == "--window-snapshot") {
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
  if (values.count(4) == 0) {
    if (const char* password = std::getenv("TRIVODESK_DB_PASSWORD")) values[4] = password;
  }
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
