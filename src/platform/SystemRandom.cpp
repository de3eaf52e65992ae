/*
 * Fills a buffer from getrandom, continuing after signals and partial results.
 */
#include "platform/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace platform {

void fillSystemRandom(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // getrandom may return fewer bytes than asked; the next call continues behind them.
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
