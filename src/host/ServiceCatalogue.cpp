#include "host/ServiceCatalogue.h"

#include "api/uClassServerWaiter.h"
#include "notify/Catalogue.h"
#include "orders/Catalogue.h"

namespace {

TMethodList AssembleMethods() {
  TMethodList methods;
  // One line per subsystem.
  AppendApiMethods(methods);
  AppendOrderMethods(methods);
  AppendNotifyMethods(methods);
  return methods;
}

}  // namespace

const TMethodCatalogue& ServiceCatalogue() {
  // Never destroyed: request threads may still look methods up while the process ends.
  static const TMethodCatalogue* catalogue = new TMethodCatalogue(AssembleMethods());
  return *catalogue;
}
