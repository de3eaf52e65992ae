// The exported entry: the host's C call turned into the window's GetInstance (host/EntryCall.h
// turns every error into the call's result).

#include "host/EntryCall.h"
#include "host/TrivoDeskExport.h"
#include "host/uQrCode.h"

extern "C" TRIVODESK_EXPORT int TRIVODESK_CALL ShowTrivoDesk(const TrivoDeskParam* params,
                                                             size_t count, unsigned char show,
                                                             char* error, size_t errorSize) {
  return entrycall::Run(params, count, error, errorSize, [show](const THostParams& p) {
    TfrmQrCode* window = TfrmQrCode::GetInstance(p.Fhost, p.FDBName, p.FPort, p.FUserName,
                                                 p.FUserPass, p.fTempPath, p.fWpId, p.fEmpId);
    if (show != 0) {
      window->exec();  // returns when the window is closed, which only hides it
    } else {
      window->CloseAndHide();
    }
  });
}
