#pragma once
// The pairing code: its payload and the QR Code symbol that carries it.
//
// EncodePairingSymbol() encodes at error-correction level L, choosing the encoding modes
// automatically (case kept) and the smallest version that holds the payload, and adds the quiet
// zone of kQuietZone light modules on every side: a symbol of N by N modules gives a matrix of
// N + 8 by N + 8. Pure computation; thread-safe. A payload the encoder refuses (too long for
// version 40) is a TQrEncodeError.

#include <stdexcept>
#include <string>
#include <vector>

class TQrEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "%sWpId=%sEmpId=%s": the phone splits the address off at "WpId=", so there is no separator.
std::string FormatPairingPayload(const std::string& aIp, const std::string& aWpId,
                                 const std::string& aEmpId);

class TQrMatrix {
 public:
  static constexpr int kQuietZone = 4;

  TQrMatrix() = default;
  TQrMatrix(int aSize, std::vector<bool> aDark) : fSize(aSize), fDark(std::move(aDark)) {}

  int size() const { return fSize; }  // columns = rows, quiet zone included; 0 when empty
  bool isDark(int aColumn, int aRow) const { return fDark[aRow * fSize + aColumn]; }

 private:
  int fSize = 0;
  std::vector<bool> fDark;  // row by row
};

TQrMatrix EncodePairingSymbol(const std::string& aPayload);
