// The exported entry: the host's C call turned into the core's EntryCall with the front end the
// plug-in is built with (MakeFrontEnd: the control window, or none), with every error turned into
// the call's result here, so that nothing is thrown across the boundary.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "host/HostParamMap.h"
#include "host/HostView.h"
#include "host/TrivoDeskExport.h"

namespace {

int Fail(int aCode, const char* aMessage, char* aError, std::size_t aErrorSize) noexcept {
  if (aError != nullptr && aErrorSize > 0) {
    const std::size_t length = std::min(std::strlen(aMessage), aErrorSize - 1);
    std::memcpy(aError, aMessage, length);
    aError[length] = '\0';
  }
  return aCode;
}

}  // namespace

extern "C" TRIVODESK_EXPORT int ShowTrivoDesk(const TrivoDeskParam* params, size_t count,
                                              unsigned char show, char* error, size_t errorSize) {
  if (error != nullptr && errorSize > 0) error[0] = '\0';
  try {
    const THostParamMap map(params, count);
    // All eight values are read before anything else happens.
    const std::string aPort = map.Items(kPort);
    const std::string aUserName = map.Items(kUserName);
    const std::string aUserPas = map.Items(kUserPas);
    const std::string aTempPath = map.Items(kTempPath);
    const std::string aWpId = map.Items(kWpId);
    const std::string aEmpId = map.Items(kEmpId);
    const std::string aDBName = map.Items(kDBName);
    const std::string aHostName = map.Items(kHostName);

    IHostView* view = EntryCall(
        THostParams{aHostName, aDBName, aPort, aUserName, aUserPas, aTempPath, aWpId, aEmpId},
        &MakeFrontEnd);
    if (view == nullptr) {
      // Without a front end there is nothing to show or hide.
    } else if (show != 0) {
      view->ShowModal();  // returns when the window is closed, which only hides it
    } else {
      view->CloseAndHide();
    }
    return TRIVODESK_OK;
  } catch (const TItemNotFound& e) {
    return Fail(TRIVODESK_ITEM_NOT_FOUND, e.what(), error, errorSize);
  } catch (const std::invalid_argument& e) {
    return Fail(TRIVODESK_INVALID_ARGUMENT, e.what(), error, errorSize);
  } catch (const std::exception& e) {
    return Fail(TRIVODESK_FAILED, e.what(), error, errorSize);
  } catch (...) {
    return Fail(TRIVODESK_FAILED, "unknown error", error, errorSize);
  }
}
