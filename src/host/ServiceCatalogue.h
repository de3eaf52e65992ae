#pragma once
// The process-wide REST catalogue: every subsystem's server methods in one table.
//
// ServiceCatalogue() assembles the table on its first call (thread-safe) from each subsystem's
// Append...Methods and returns the same immutable object afterwards; it lives until the process
// ends, so the frame and its request threads may keep a reference. A method named twice is a
// programming error and ends the assembly with std::logic_error.

#include "api/MethodCatalogue.h"

const TMethodCatalogue& ServiceCatalogue();
