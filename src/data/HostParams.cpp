#include "data/HostParams.h"

#include <atomic>

namespace {
std::atomic<const IHostParams*> gSource{nullptr};
}  // namespace

void SetHostParamsSource(const IHostParams* aSource) { gSource.store(aSource); }

THostParams CurrentHostParams() {
  const IHostParams* source = gSource.load();
  return source ? source->current() : THostParams{};
}
