#include "host/ServiceCatalogue.h"

#include "notify/utils.h"
#include "orders/OrderMethods.h"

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
