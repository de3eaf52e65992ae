#pragma once
// IHostView: a front end over the host session (host/HostSession.h), and the entry's work that
// drives it.
//
// The session runs the service; a front end only shows it: the log's status and error lines, the
// pairing code's build steps, the notification options (host/NotificationOptions.h, whose
// operations a front end calls from its controls), and itself, shown modally or kept hidden. The
// Qt control window (host/uQrCode.h) is one, the native Windows window (host/uQrCodeWin32.h)
// another; a build without a window has none, and the session alone then does everything else the
// entry does.
//
// Ownership: a front end lives as long as the session it shows (the plug-in's: until the process
// ends). Threads: LogLine is called on any thread (see THostSession: quickly, without calling back
// into the session's log); everything else on the host's calling thread.

#include <string>

#include "host/HostSession.h"

class IHostView {
 public:
  virtual ~IHostView() = default;

  // One line of the session's log (an error line: the front end shows its log).
  virtual void LogLine(const THostSession::TLogLine& aLine) = 0;
  // One step of the pairing code's build on a call of the entry.
  virtual void PairingChanged(const THostSession::TPairingEvent& aEvent) = 0;
  // The entry's call with "show" set: shown modally; returns when it is closed, which only hides
  // it.
  virtual void ShowModal() = 0;
  // The entry's call without "show": the close query, nothing more; a hidden front end stays
  // hidden.
  virtual void CloseAndHide() = 0;
};

// Makes the front end for the plug-in's session, before the session's first call; null when the
// plug-in is built without one. Defined by the front end's library the plug-in links (a control
// window's, or the one without a window).
IHostView* MakeFrontEnd(THostSession& aSession);
using TFrontEndMaker = IHostView* (*)(THostSession& aSession);

// One call of the entry with the call's eight values (aCall.fEmpId included). The first call makes
// the plug-in's session and its front end with aMakeView and subscribes the front end to the
// session's log and pairing code; every call then runs the session's sequence. Returns the front
// end (null without one); the caller shows or hides it. Errors of the steps go to the log.
IHostView* EntryCall(const THostParams& aCall, TFrontEndMaker aMakeView);
