/*
 * Fills the caller's buffer from the Windows system-preferred random generator, or throws when the
 * system reports a failure.
 */
#include "platform/SystemRandom.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <system_error>

namespace platform {

void fillSystemRandom(unsigned char* bytes, std::size_t size) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // NTSTATUS marks errors by the sign bit, so success and informational codes pass.
  if (status < 0) {
    throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
  }
}

}  // namespace platform
