#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"

TServerWaiterClass& TheServerWaiter() {
  // Never destroyed: request threads may still be running when the process ends.
  static auto* server = new TServerWaiterClass();
  return *server;
}

void TServerWaiterClass::CloseSession() { TRequestContext::current().markCloseSession(); }

bool TServerWaiterClass::TestConnect() { return true; }
