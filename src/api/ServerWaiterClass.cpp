#include "api/uClassServerWaiter.h"

TServerWaiterClass& TheServerWaiter() {
  // Never destroyed: request threads may still be running when the process ends.
  static auto* server = new TServerWaiterClass();
  return *server;
}

bool TServerWaiterClass::TestConnect() { return true; }
