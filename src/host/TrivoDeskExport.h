/* The plug-in's exported entry, callable from C.
 *
 * The host hands its parameters over as an array of key/value pairs: the keys 0 to 7 must all be
 * present (duplicates: the last one counts; other keys are ignored):
 *   0 database host   1 database name   2 database port   3 database user
 *   4 database user's password          5 temporary-files folder
 *   6 workplace id    7 employee id
 * Values are NUL-terminated UTF-8; a null value counts as an empty string. The library copies
 * what it needs: the array may be freed when the call returns.
 *
 * ShowTrivoDesk brings the waiter-phone service up on its first call and refreshes the pairing
 * code and the phones' database account on every call; with show nonzero it then shows the
 * control window modally and returns when the user closes it. Call it on the host's GUI thread.
 *
 * Result: TRIVODESK_OK, or an error code with a message (UTF-8, cut to fit and always
 * NUL-terminated) in error[0..errorSize) when error is not null. A missing key fails with
 * TRIVODESK_ITEM_NOT_FOUND before anything else happens. No C++ exception leaves the call.
 */
#ifndef TRIVODESK_EXPORT_H
#define TRIVODESK_EXPORT_H

#include <stddef.h>
#include <stdint.h>

#define TRIVODESK_EXPORT __attribute__((visibility("default")))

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

TRIVODESK_EXPORT int ShowTrivoDesk(const TrivoDeskParam* params, size_t count, unsigned char show,
                                   char* error, size_t errorSize);

typedef int (*ShowTrivoDeskProc)(const TrivoDeskParam* params, size_t count, unsigned char show,
                                 char* error, size_t errorSize);

#define TRIVODESK_ENTRY_NAME "ShowTrivoDesk"

#ifdef __cplusplus
}
#endif

#endif /* TRIVODESK_EXPORT_H */
