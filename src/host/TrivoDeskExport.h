/* TrivoDesk: the plug-in's exported entry, callable from C.
 *
 * On Windows the library is TrivoDesk.dll (32-bit); load it with LoadLibrary and look up
 * TRIVODESK_ENTRY_NAME with GetProcAddress. There the call sets up the service and returns; the
 * control window is not part of that library yet, so show is ignored.
 *
 * Link with -ltrivodesk (pkg-config trivodesk; CMake: find_package(TrivoDesk), target
 * TrivoDesk::trivodesk), or load libtrivodesk.so.1 with dlopen and look up TRIVODESK_ENTRY_NAME
 * (type ShowTrivoDeskProc). The library exports this one function.
 *
 * The host hands its parameters over as an array of key/value pairs: the keys 0 to 7 must all be
 * present (duplicates: the last one counts; other keys are ignored):
 *   0 database host   1 database name   2 database port   3 database user
 *   4 database user's password          5 temporary-files folder
 *   6 workplace id    7 employee id
 * Values are NUL-terminated UTF-8; a null value counts as an empty string. The library copies
 * what it needs: the array may be freed when the call returns. The database user must be allowed
 * to create accounts, grant privileges on the POS database and set global variables: every call
 * re-creates the phones' MySQL account 'waiterUser'@'%' with its grants, adds the column
 * d_order.waiter_guid and sets max_connections to 600 (trivodesk-host --check lists what the
 * account lacks).
 *
 * ShowTrivoDesk brings the waiter-phone service up on its first call (the REST service on port
 * 3431, the phones' socket channel on port 20010, the ready-dish poller) and refreshes the
 * pairing code and the phones' database account on every call; with show nonzero it then shows
 * the control window modally and returns when the user closes it (closing only hides it; a later
 * call with show nonzero shows it again). Call it on the host's GUI thread, the same thread every
 * time. The service has no stop: it runs until the process ends, and the process should end with
 * _exit() (or by a signal) rather than exit(), since the service's threads are still running.
 *
 * Without a database. The call does not fail when the database is unreachable, refuses the login
 * or the parameters are empty: it still returns TRIVODESK_OK, the servers listen, and the errors
 * go to the window's log (and to the log file); the methods that need the database answer with
 * their errors, and the poller and the methods reconnect when the database comes back. Nor does a
 * port that cannot be opened fail the call: that server does not run, and the log says so. A host
 * that must not start without a database checks it before the call, as trivodesk-host does.
 *
 * A host without Qt. The window needs a Qt application object: when the host has none, the first
 * call creates one (drawn offscreen when there is no display). Such a host must then run an event
 * loop on the calling thread, for instance QCoreApplication::exec() through a small C++ shim, or
 * call ShowTrivoDesk with show nonzero: the service's log lines reach the window only through
 * that thread's event loop and pile up in memory without one. A Qt host keeps its own
 * QApplication (a QCoreApplication without widgets is refused).
 *
 * Settings. The deployment settings come from the settings file (TRIVODESK_CONFIG, else
 * $XDG_CONFIG_HOME/trivodesk/trivodesk.conf, else /etc/trivodesk/trivodesk.conf) and the
 * environment: TRIVODESK_WAITER_ACCOUNT_PASSWORD (without it the phones get no account),
 * TRIVODESK_HTTP_PORT, TRIVODESK_SOCKET_PORT and the push settings (TRIVODESK_PUSH_*), read once,
 * at the first call. TRIVODESK_LOG_STDERR=1 copies every log line to standard error as well.
 * The log file trivoDesk.log goes to the user's download folder, else the documents folder, else
 * $XDG_DATA_HOME.
 *
 * Result: TRIVODESK_OK, or an error code with a message (UTF-8, cut to fit and always
 * NUL-terminated) in error[0..errorSize) when error is not null. A missing key fails with
 * TRIVODESK_ITEM_NOT_FOUND before anything else happens. No C++ exception leaves the call.
 */
#ifndef TRIVODESK_EXPORT_H
#define TRIVODESK_EXPORT_H

#include <stddef.h>
#include <stdint.h>

/* On 32-bit Windows the entry of TrivoDesk.dll is exported undecorated with the stdcall
 * convention, as the POS calls it; elsewhere it is a plain C function. */
#if defined(_WIN32)
#define TRIVODESK_CALL __stdcall
#ifdef TRIVODESK_BUILDING
#define TRIVODESK_EXPORT __declspec(dllexport)
#else
#define TRIVODESK_EXPORT __declspec(dllimport)
#endif
#else
#define TRIVODESK_CALL
#define TRIVODESK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TrivoDeskParam {
  int32_t key;
  const char* value;
} TrivoDeskParam;

enum TrivoDeskResult {
  TRIVODESK_OK = 0,
  TRIVODESK_ITEM_NOT_FOUND = 1,   /* a key of the map is missing */
  TRIVODESK_INVALID_ARGUMENT = 2, /* no array although count is not 0 */
  TRIVODESK_FAILED = 3            /* anything else; the message says what */
};

TRIVODESK_EXPORT int TRIVODESK_CALL ShowTrivoDesk(const TrivoDeskParam* params, size_t count,
                                                  unsigned char show, char* error,
                                                  size_t errorSize);

typedef int(TRIVODESK_CALL* ShowTrivoDeskProc)(const TrivoDeskParam* params, size_t count,
                                               unsigned char show, char* error, size_t errorSize);

#define TRIVODESK_ENTRY_NAME "ShowTrivoDesk"

#ifdef __cplusplus
}
#endif

#endif /* TRIVODESK_EXPORT_H */
