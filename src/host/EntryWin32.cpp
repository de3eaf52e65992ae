// The entry of TrivoDesk.dll: the host's stdcall call turned into the host session's call
// (host/EntryCall.h turns every error into the call's result). The session brings the service up
// on the first call and refreshes the pairing code and the phones' account on every call; its log
// goes to the log file.

#include "host/EntryCall.h"
#include "host/HostSession.h"
#include "host/TrivoDeskExport.h"

extern "C" TRIVODESK_EXPORT int TRIVODESK_CALL ShowTrivoDesk(const TrivoDeskParam* params,
                                                             size_t count, unsigned char show,
                                                             char* error, size_t errorSize) {
  (void)show;  // no window in this library yet
  return entrycall::Run(params, count, error, errorSize, [](const THostParams& p) {
    THostParams first = p;
    first.fEmpId.clear();  // the session takes the employee from each call
    THostSession& session = THostSession::CreateInstance(first);
    session.Call(p.fWpId, p.fEmpId);
  });
}
