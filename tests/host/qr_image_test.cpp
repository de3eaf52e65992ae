// The pairing picture: the PNG that libpng writes, read back with libpng, shows the matrix module
// by module at the scale asked for; the file and the data URL carry the same picture.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/QrImage.h"
#include "host/QrSymbol.h"

namespace {

struct TPicture {
  int width = 0;
  int height = 0;
  std::vector<png_byte> grey;  // one byte per pixel, row by row
};

// Reads a PNG as 8-bit greyscale; width 0 when libpng refuses it.
TPicture Decode(const std::string& aPng) {
  TPicture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, aPng.data(), aPng.size()) == 0) return picture;
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> grey(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr) == 0) return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.grey = std::move(grey);
  return picture;
}

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(QrImage, ThePictureShowsEveryModuleAtItsScale) {
  struct TCase {
    std::string payload;
    int scale;
  };
  const TCase cases[] = {
      {"10.0.0.2WpId=3EmpId=17", 1},  // version 1: 29 by 29 with the quiet zone
      {"192.168.100.200WpId=12345EmpId=67890", 3},
      {"10.0.0.2WpId=3EmpId=17", 8},  // the status page's and the picture file's scale
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.payload + " at " + std::to_string(k.scale));
    const TQrMatrix code = EncodePairingSymbol(k.payload);
    const TPicture picture = Decode(EncodeQrPng(code, k.scale));
    ASSERT_EQ(picture.width, code.size() * k.scale);
    ASSERT_EQ(picture.height, code.size() * k.scale);
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const png_byte expected = code.isDark(x / k.scale, y / k.scale) ? 0 : 255;
        wrong += picture.grey[static_cast<std::size_t>(y) * picture.width + x] != expected;
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels that differ from their module";
  }
}

TEST(QrImage, NoMatrixOrNoScaleGivesNoPicture) {
  const TQrMatrix code = EncodePairingSymbol("10.0.0.2WpId=3EmpId=17");
  EXPECT_EQ(EncodeQrPng(TQrMatrix(), 8), "");
  EXPECT_EQ(EncodeQrPng(code, 0), "");
  EXPECT_EQ(QrPngDataUrl(TQrMatrix(), 8), "");
  EXPECT_FALSE(WriteQrPng(TQrMatrix(), "/tmp/never-written.png", 8));
}

TEST(QrImage, TheFileAndTheDataUrlHoldTheSamePicture) {
  const TQrMatrix code = EncodePairingSymbol("10.0.0.2WpId=3EmpId=17");
  const std::string png = EncodeQrPng(code, 8);
  const std::string file = ::testing::TempDir() + "qr-image-" + std::to_string(::getpid()) + ".png";
  ASSERT_TRUE(WriteQrPng(code, file, 8));
  EXPECT_EQ(ReadFile(file), png);
  std::remove(file.c_str());
  EXPECT_EQ(QrPngDataUrl(code, 8), "data:image/png;base64," + EncodeBase64(png));
  // A folder that does not exist: false, nothing thrown.
  EXPECT_FALSE(WriteQrPng(code, ::testing::TempDir() + "no-such-folder/x/pairing.png", 8));
}

TEST(QrImage, Base64OfTheStandardsVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(EncodeBase64(bytes), text) << text;
}

}  // namespace
