// platform/ServiceManager.h on Windows: the library runs inside the POS, which no service manager
// watches, so there is nobody to notify.
#include "platform/ServiceManager.h"

namespace platform::service {

bool managed() { return false; }

void notify(const std::string&) {}

}  // namespace platform::service
