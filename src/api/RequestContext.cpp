/*
 * Keeps a per-thread pointer to the innermost scope's context; nested scopes must end in reverse
 * order.
 */
#include "api/RequestContext.h"

#include <utility>

namespace {
thread_local TRequestContext tOutside;
thread_local TRequestContext* tCurrent = nullptr;
}  // namespace

TRequestContext& TRequestContext::current() { return tCurrent ? *tCurrent : tOutside; }

TRequestContext::Scope::Scope(std::string aPeer)
    : fPeerText(std::move(aPeer)), fPrevious(tCurrent), fLogSource(fPeerText) {
  // A view into fPeerText, valid while the scope lives.
  fContext.fPeer = fPeerText;
  tCurrent = &fContext;
}

TRequestContext::Scope::~Scope() { tCurrent = fPrevious; }
