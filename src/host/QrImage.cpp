/*
 * Turns a QR matrix into greyscale PNG bytes in memory, then hands them on as a file or as a
 * Base64 data URL. EncodeQrPng does the drawing for both routes: Describe rejects unusable input
 * and fills libpng's header, GreyPixels expands the modules into pixels, and libpng compresses
 * them. Failure travels as an empty string, which the callers test before they write a file or add
 * the URL prefix.
 */
#include "host/QrImage.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// One byte per pixel: 0 for a dark module, 255 for a light one.
std::vector<png_byte> GreyPixels(const TQrMatrix& aCode, int aScale, int aSide) {
  std::vector<png_byte> pixels(static_cast<std::size_t>(aSide) * static_cast<std::size_t>(aSide));
  for (int y = 0; y < aSide; ++y) {
    for (int x = 0; x < aSide; ++x) {
      // Integer division maps a pixel back to its module: with a scale of 4, columns 8 to 11 all
      // read module column 2.
      pixels[static_cast<std::size_t>(y) * aSide + x] =
          aCode.isDark(x / aScale, y / aScale) ? 0 : 255;
    }
  }
  return pixels;
}

// libpng's simplified writer, described for a square greyscale picture; false when none.
bool Describe(const TQrMatrix& aCode, int aScale, png_image& aImage, int& aSide) {
  if (aCode.size() == 0 || aScale < 1) return false;
  aSide = aCode.size() * aScale;
  aImage = png_image{};
  aImage.version = PNG_IMAGE_VERSION;
  aImage.width = static_cast<png_uint_32>(aSide);
  aImage.height = static_cast<png_uint_32>(aSide);
  aImage.format = PNG_FORMAT_GRAY;
  return true;
}

}  // namespace

std::string EncodeQrPng(const TQrMatrix& aCode, int aScale) {
  png_image image;
  int side = 0;
  if (!Describe(aCode, aScale, image, side)) return {};
  const std::vector<png_byte> pixels = GreyPixels(aCode, aScale, side);
  // The first pass only sizes the PNG; the second writes it.
  png_alloc_size_t size = 0;
  // The row stride of 0 tells libpng that the rows follow each other without padding, which is how
  // GreyPixels lays them out.
  if (png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return {};
  }
  std::string png(size, '\0');
  if (png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return {};
  }
  png.resize(size);
  return png;
}

bool WriteQrPng(const TQrMatrix& aCode, const std::string& aFile, int aScale) {
  const std::string png = EncodeQrPng(aCode, aScale);
  if (png.empty()) return false;
  std::FILE* file = std::fopen(aFile.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose stands first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered bytes may fail to reach the disk only at that point.
  return std::fclose(file) == 0 && written;
}

std::string EncodeBase64(std::string_view aBytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes takes 4 characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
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
  // One or two bytes are left over. A lone "A" (65) gives "QQ==": its upper 6 bits are 16, and its
  // lower 2 bits moved up by 4 are 16 again. With two bytes the third character carries data and
  // one '=' remains.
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
