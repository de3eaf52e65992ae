#pragma once
// The pairing code as a picture: the QR matrix (quiet zone included) drawn as a greyscale PNG,
// each module a square of aScale pixels, dark modules black and light ones white. libpng writes
// the PNG; the same bytes serve the status page (as a "data:image/png;base64,..." URL, so that a
// page carries the picture without a request of its own) and the picture file of a service
// without a window.
//
// Pure computation apart from the file WriteQrPng writes; thread-safe. An empty matrix or a
// scale below 1 gives no picture ("" or false); so does a failure of libpng.

#include <string>
#include <string_view>

#include "host/QrSymbol.h"

// The PNG file's bytes; "" for an empty matrix.
std::string EncodeQrPng(const TQrMatrix& aCode, int aScale);
// Writes the PNG to aFile (replacing it); false when there is no picture or the file cannot be
// written.
bool WriteQrPng(const TQrMatrix& aCode, const std::string& aFile, int aScale);
// "data:image/png;base64," + the PNG; "" for an empty matrix.
std::string QrPngDataUrl(const TQrMatrix& aCode, int aScale);
// Standard Base64 with padding.
std::string EncodeBase64(std::string_view aBytes);
