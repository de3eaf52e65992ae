#pragma once
// The request being served on this thread. The frame opens a scope around each method call; a
// method marks the request's session to be closed through CloseSession(), and
// because the mark belongs to the request, a method that calls a marking method marks it too.
// Outside a request (tests calling methods directly) marks go to a per-thread context that
// tests can inspect.
//
// The scope also carries the request's source address (the client's IPv4 address as text, ""
// when the request did not come over a socket): methods that treat addresses apart read it here,
// and the log lines written inside the scope count as that address's (data/LogFile.classes.h).

#include <string>
#include <string_view>

#include "data/LogFile.classes.h"

class TRequestContext {
 public:
  static TRequestContext& current();  // this thread's

  bool closeSession() const { return fCloseSession; }
  void markCloseSession() { fCloseSession = true; }
  void reset() { fCloseSession = false; }

  std::string_view peer() const { return fPeer; }  // "" outside a request

  // Starts a fresh context for one call on this thread; restores the previous on exit.
  class Scope;

 private:
  // Nothing here has a destructor: the context outside a request is thread-local, and such an
  // object's destructor is not safe at thread exit everywhere (MinGW's emulated thread storage
  // may be freed first). The peer's text is the Scope's.
  bool fCloseSession = false;
  std::string_view fPeer;
};

class TRequestContext::Scope {
 public:
  explicit Scope(std::string aPeer = {});
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  TRequestContext& context() { return fContext; }

 private:
  std::string fPeerText;
  TRequestContext fContext;
  TRequestContext* fPrevious;
  TLogSource fLogSource;
};

// Marks the current request's session to be closed when the call ends (the frame closes it).
inline void CloseSession() { TRequestContext::current().markCloseSession(); }
