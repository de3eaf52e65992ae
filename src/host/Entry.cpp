// The exported entry: the host's C call turned into the core's EntryCall with the front end the
// plug-in is built with (MakeFrontEnd: the control window, or none); host/EntryCall.h turns every
// error into the call's result, so that nothing is thrown across the boundary.

#include "host/EntryCall.h"
#include "host/HostView.h"
#include "host/TrivoDeskExport.h"

extern "C" TRIVODESK_EXPORT int TRIVODESK_CALL ShowTrivoDesk(const TrivoDeskParam* params,
                                                             size_t count, unsigned char show,
                                                             char* error, size_t errorSize) {
  return entrycall::Run(params, count, error, errorSize, [show](const THostParams& p) {
    IHostView* view = EntryCall(p, &MakeFrontEnd);
    if (view == nullptr) {
      // Without a front end there is nothing to show or hide.
    } else if (show != 0) {
      view->ShowModal();  // returns when the window is closed, which only hides it
    } else {
      view->CloseAndHide();
    }
  });
}
