#include "platform/LibraryVersion.h"

#include <windows.h>

#include <vector>

namespace platform {

std::string libraryVersionText() {
  // The loaded library's own file when it is loaded; the name alone lets the system search for it.
  wchar_t path[MAX_PATH] = L"TrivoDesk.dll";
  if (HMODULE module = ::GetModuleHandleW(L"TrivoDesk.dll")) {
    if (::GetModuleFileNameW(module, path, MAX_PATH) == 0) return {};
  }
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!::GetFileVersionInfoW(path, 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    return {};
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace platform
