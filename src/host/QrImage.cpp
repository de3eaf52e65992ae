/*
 * Turns a QR matrix into a one-bit greyscale PNG and into a base64 data URL, using no image or
 * compression library. EncodeQrPng packs the scaled modules into rows, ZlibStored wraps them
 * uncompressed, and PutChunk frames each part with its length and checksum. An empty matrix or a
 * scale below 1 gives an empty string, which QrPngDataUrl passes on instead of a bare prefix.
 */
#include "host/QrImage.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Entry n is the CRC register's change for byte n, worked out bit by bit once, on first use.
const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

std::uint32_t Crc32(std::string_view aBytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : aBytes) c = CrcTable()[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Reducing after every byte keeps both sums below 65521, so neither overflows and each fits its
// 16-bit half.
std::uint32_t Adler32(std::string_view aBytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : aBytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void PutBigEndian(std::string& aOut, std::uint32_t aValue) {
  for (int shift = 24; shift >= 0; shift -= 8) aOut.push_back(static_cast<char>(aValue >> shift));
}

// The length counts the data alone, while the CRC covers type and data; readers reject a chunk
// that mixes these up.
void PutChunk(std::string& aOut, std::string_view aType, std::string_view aData) {
  PutBigEndian(aOut, static_cast<std::uint32_t>(aData.size()));
  std::string typed(aType);
  typed.append(aData);
  aOut.append(typed);
  PutBigEndian(aOut, Crc32(typed));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string ZlibStored(std::string_view aData) {
  std::string out = "\x78\x01";
  constexpr std::size_t kBlock = 65535;
  std::size_t at = 0;
  // The body runs at least once, so empty input still gets its final block. 70000 bytes become
  // blocks of 65535 and 4465, the second marked last.
  do {
    const std::size_t n = std::min(kBlock, aData.size() - at);
    const bool last = at + n == aData.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    // A stored block repeats its length as a ones' complement, low byte first.
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(aData.substr(at, n));
    at += n;
  } while (at < aData.size());
  PutBigEndian(out, Adler32(aData));
  return out;
}

}  // namespace

std::string EncodeQrPng(const TQrMatrix& aCode, int aScale) {
  if (aCode.size() == 0 || aScale < 1) return {};
  const int side = aCode.size() * aScale;
  // Rounds up to whole bytes: 25 modules at scale 4 give side 100 and 13 bytes a row, the last 4
  // bits unused.
  const int rowBytes = (side + 7) / 8;
  // Filter type 0, then the row's pixels eight to a byte, most significant first; 1 is white.
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(side) * (rowBytes + 1));
  for (int y = 0; y < side; ++y) {
    pixels.push_back(0);
    std::string row(static_cast<std::size_t>(rowBytes), '\0');
    for (int x = 0; x < side; ++x) {
      // Rows start all black, so only light pixels set a bit: x = 10 sets 0x20 in byte 1.
      if (!aCode.isDark(x / aScale, y / aScale)) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
      }
    }
    pixels.append(row);
  }
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(side));
  PutBigEndian(header, static_cast<std::uint32_t>(side));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x01\x00\x00\x00\x00", 5);  // bit depth 1, greyscale, no interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", ZlibStored(pixels));
  PutChunk(png, "IEND", {});
  return png;
}

std::string EncodeBase64(std::string_view aBytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((aBytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < aBytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(aBytes[i]) << 16) |
                            (static_cast<unsigned char>(aBytes[i + 1]) << 8) |
                            static_cast<unsigned char>(aBytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left over gives two letters and "==", two give three and "=": "M" becomes "TQ==".
  if (i < aBytes.size()) {
    std::uint32_t v = static_cast<unsigned char>(aBytes[i]) << 16;
    if (i + 1 < aBytes.size()) v |= static_cast<unsigned char>(aBytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < aBytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string QrPngDataUrl(const TQrMatrix& aCode, int aScale) {
  const std::string png = EncodeQrPng(aCode, aScale);
  return png.empty() ? std::string() : "data:image/png;base64," + EncodeBase64(png);
}
