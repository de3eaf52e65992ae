#pragma once
// Unpredictable numbers from the operating system's cryptographic source, for identifiers that a
// client must not be able to guess (session ids).
//
// Thread-safety: callable from any thread; each thread keeps its own small buffer.
// Errors: std::system_error when the source cannot be read.

#include <cstdint>

namespace platform {

// A uniformly distributed number in [0, bound); bound must be at least 1.
std::uint32_t secureRandomBelow(std::uint32_t bound);

}  // namespace platform
