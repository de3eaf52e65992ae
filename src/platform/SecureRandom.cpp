#include "platform/SecureRandom.h"

#include <array>
#include <cstddef>
#include <limits>

#include "platform/SystemRandom.h"

namespace platform {

namespace {

struct RandomBuffer {
  std::array<std::uint32_t, 64> words{};
  // Starts at the end, so the first take() refills instead of handing out the initial zeros.
  std::size_t next = words.size();

  std::uint32_t take() {
    if (next == words.size()) refill();
    return words[next++];
  }

  void refill() {
    fillSystemRandom(reinterpret_cast<unsigned char*>(words.data()), sizeof(words));
    next = 0;
  }
};

thread_local RandomBuffer tBuffer;

}  // namespace

std::uint32_t secureRandomBelow(std::uint32_t bound) {
  if (bound <= 1) return 0;
  // Values at or above the largest multiple of bound would favour small results; draw again.
  const std::uint64_t span = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  // For bound 10 the limit is 4294967290, so the top six values are drawn again.
  const std::uint64_t limit = span - span % bound;
  for (;;) {
    const std::uint32_t value = tBuffer.take();
    if (value < limit) return value % bound;
  }
}

}  // namespace platform
