/*
 * Scopes nest like a stack on each thread: each one saves the previous pointer and restores it.
 */
#include "api/RequestContext.h"

namespace {
thread_local TRequestContext tOutside;
thread_local TRequestContext* tCurrent = nullptr;
}  // namespace

TRequestContext& TRequestContext::current() { return tCurrent ? *tCurrent : tOutside; }

TRequestContext::Scope::Scope() : fPrevious(tCurrent) { tCurrent = &fContext; }

TRequestContext::Scope::~Scope() { tCurrent = fPrevious; }
