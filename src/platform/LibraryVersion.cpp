/*
 * Returns the version constant compiled in from the library's header.
 */
#include "platform/LibraryVersion.h"

#include <trivodesk/version.h>

namespace platform {

std::string libraryVersionText() { return trivodesk::kVersionText; }

}  // namespace platform
