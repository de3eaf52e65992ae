#pragma once
// The operating system's cryptographic random source, for SecureRandom.cpp (one implementation per
// platform). Fills all `size` bytes or throws std::system_error; thread-safe.
#include <cstddef>

namespace platform {
void fillSystemRandom(unsigned char* bytes, std::size_t size);
}  // namespace platform
