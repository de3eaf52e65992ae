#pragma once
// The pairing code as a picture for a web page: the QR matrix (quiet zone included) drawn as a
// 1-bit greyscale PNG, each module a square of aScale pixels, dark modules black, and handed out
// as a "data:image/png;base64,..." URL, so that a page carries it without a request of its own.
//
// The PNG is written here (stored deflate blocks, CRC-32 and Adler-32): no image library is
// needed for a picture of black and white squares. Pure computation; thread-safe.

#include <string>
#include <string_view>

#include "host/QrSymbol.h"

// The PNG file's bytes; an empty matrix gives "".
std::string EncodeQrPng(const TQrMatrix& aCode, int aScale);
// "data:image/png;base64," + the PNG; "" for an empty matrix.
std::string QrPngDataUrl(const TQrMatrix& aCode, int aScale);
// Standard Base64 with padding.
std::string EncodeBase64(std::string_view aBytes);
