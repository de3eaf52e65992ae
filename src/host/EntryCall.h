#pragma once
// One call of the exported entry (a C call; stdcall in the Windows library): the host's parameter
// array read whole into THostParams before anything else happens, the front end's work done with
// them, and every error turned into the call's result and message, so that nothing is thrown
// across the boundary.

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "data/HostParams.h"
#include "host/HostParamMap.h"
#include "host/TrivoDeskExport.h"

namespace entrycall {

inline int Fail(int aCode, const char* aMessage, char* aError, std::size_t aErrorSize) noexcept {
  if (aError != nullptr && aErrorSize > 0) {
    const std::size_t length = std::min(std::strlen(aMessage), aErrorSize - 1);
    std::memcpy(aError, aMessage, length);
    aError[length] = '\0';
  }
  return aCode;
}

// aWork(const THostParams&) does the call's work; its exceptions become the result.
template <class Work>
int Run(const TrivoDeskParam* aParams, std::size_t aCount, char* aError, std::size_t aErrorSize,
        Work&& aWork) noexcept {
  if (aError != nullptr && aErrorSize > 0) aError[0] = '\0';
  try {
    const THostParamMap map(aParams, aCount);
    // All eight values are read before anything else happens.
    THostParams params;
    params.FPort = map.Items(kPort);
    params.FUserName = map.Items(kUserName);
    params.FUserPass = map.Items(kUserPas);
    params.fTempPath = map.Items(kTempPath);
    params.fWpId = map.Items(kWpId);
    params.fEmpId = map.Items(kEmpId);
    params.FDBName = map.Items(kDBName);
    params.Fhost = map.Items(kHostName);
    aWork(params);
    return TRIVODESK_OK;
  } catch (const TItemNotFound& e) {
    return Fail(TRIVODESK_ITEM_NOT_FOUND, e.what(), aError, aErrorSize);
  } catch (const std::invalid_argument& e) {
    return Fail(TRIVODESK_INVALID_ARGUMENT, e.what(), aError, aErrorSize);
  } catch (const std::exception& e) {
    return Fail(TRIVODESK_FAILED, e.what(), aError, aErrorSize);
  } catch (...) {
    return Fail(TRIVODESK_FAILED, "unknown error", aError, aErrorSize);
  }
}

}  // namespace entrycall
