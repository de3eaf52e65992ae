/*
 * Builds the text a phone scans and turns it into a square matrix of dark and light modules. The
 * encoder's own result is copied and then freed on return.
 */
#include "host/QrSymbol.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct QrCodeFree {
  void operator()(QRcode* aCode) const { QRcode_free(aCode); }
};
using TQrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

}  // namespace

std::string FormatPairingPayload(const std::string& aIp, const std::string& aWpId,
                                 const std::string& aEmpId) {
  return aIp + "WpId=" + aWpId + "EmpId=" + aEmpId;
}

TQrMatrix EncodePairingSymbol(const std::string& aPayload) {
  // Version 0 asks for the smallest version; case-sensitive so that the payload's lower-case
  // letters survive; the hint only concerns Kanji, which never occurs here.
  errno = 0;
  TQrCodePtr code(QRcode_encodeString(aPayload.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  if (!code) {
    // Saved before the message is built, since later calls may change errno; zero means the
    // encoder gave no reason.
    const int error = errno;
    throw TQrEncodeError(std::string("QR-код не построен: ") +
                         (error != 0 ? std::strerror(error) : "ошибка кодировщика"));
  }
  const int modules = code->width;
  const int size = modules + 2 * TQrMatrix::kQuietZone;
  // All modules start light, so the border needs no drawing: 21 modules give size 29, and module
  // (0, 0) lands at index 4 * 29 + 4 = 120.
  std::vector<bool> dark(static_cast<std::size_t>(size) * size, false);
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      // Only bit 0 is the colour; the other bits describe the module's role.
      if (code->data[row * modules + column] & 1) {
        dark[(row + TQrMatrix::kQuietZone) * size + column + TQrMatrix::kQuietZone] = true;
      }
    }
  }
  return TQrMatrix(size, std::move(dark));
}
