/* A POS-like C host of the installed plug-in: one call with a key missing, which must fail and
 * start nothing, then a full call without a database (the service starts; the account steps do
 * nothing). The service has no stop, so the process ends with _exit. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <trivodesk/TrivoDeskExport.h>
#include <unistd.h>

int main(void) {
  TrivoDeskParam params[8];
  for (int key = 0; key < 8; ++key) {
    params[key].key = key;
    params[key].value = "";
  }
  params[6].value = "3";
  params[7].value = "17";
  char error[256];

  int result = ShowTrivoDesk(params, 7, 0, error, sizeof error);
  if (result != TRIVODESK_ITEM_NOT_FOUND || error[0] == '\0') {
    fprintf(stderr, "without key 7: %d (%s)\n", result, error);
    _exit(1);
  }
  result = ShowTrivoDesk(params, 8, 0, error, sizeof error);
  if (result != TRIVODESK_OK) {
    fprintf(stderr, "ShowTrivoDesk failed: %d (%s)\n", result, error);
    _exit(1);
  }
  printf("ShowTrivoDesk: %d\n", result);
  fflush(stdout);
  _exit(0);
}
