// The plug-in without a window: no front end. The session logs to the log file and standard error,
// serves and provisions as with the window; the host program writes the pairing picture.

#include "host/HostView.h"

IHostView* MakeFrontEnd(THostSession&) { return nullptr; }
