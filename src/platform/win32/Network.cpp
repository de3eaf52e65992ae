#include "platform/Network.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <vector>

#include "platform/win32/WideText.h"

namespace platform {

std::string firstLocalIPv4() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list's size is known only after a first try; it may grow in between.
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return {};
  for (auto* it = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); it != nullptr;
       it = it->Next) {
    if (it->OperStatus != IfOperStatusUp || it->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = it->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) return text;
    }
  }
  return {};
}

bool canListen(std::uint16_t port, std::string& reason) {
  // The sockets library counts its users: this call is one for as long as it runs.
  WSADATA data;
  if (const int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    reason = win32::errorText(static_cast<unsigned long>(error));
    return false;
  }
  // No SO_REUSEADDR: on Windows it lets a socket bind a port that another one listens on, so the
  // port would look free while it is taken.
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  bool ok = s != INVALID_SOCKET;
  if (ok) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_ANY);
    ok = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::listen(s, 1) == 0;
  }
  if (!ok) reason = win32::errorText(static_cast<unsigned long>(::WSAGetLastError()));
  if (s != INVALID_SOCKET) ::closesocket(s);
  ::WSACleanup();
  return ok;
}

}  // namespace platform
