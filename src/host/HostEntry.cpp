#include "host/HostView.h"

namespace {

// Made with the session by the first call; never destroyed, like the session.
IHostView* gView = nullptr;

}  // namespace

IHostView* EntryCall(const THostParams& aCall, TFrontEndMaker aMakeView) {
  if (THostSession::Instance() == nullptr) {
    THostSession& session = THostSession::CreateInstance(aCall);
    gView = aMakeView(session);
    // Before the session's first call, so that the front end shows every line from its version
    // block on.
    if (gView != nullptr) {
      IHostView* view = gView;
      session.SubscribeLog([view](const THostSession::TLogLine& aLine) { view->LogLine(aLine); });
      session.SubscribePairing(
          [view](const THostSession::TPairingEvent& aEvent) { view->PairingChanged(aEvent); });
    }
  }
  THostSession::Instance()->Call(aCall.fWpId, aCall.fEmpId);
  return gView;
}
