// What the Windows platform layer reads from the system: the regional settings, the log's folder
// and code page, the library's version resource. Run under Wine with a Russian user locale
// (LANG=ru_RU.UTF-8), as the POS's workstations have.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/LogFile.classes.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/LibraryVersion.h"
#include "platform/Regional.h"
#include "platform/win32/LocalePicture.h"
#include "support/LogReading.h"
#include "trivodesk/version.h"

namespace {

using platform::DateTime;
using platform::Regional;

struct PictureCase {
  const wchar_t* picture;
  const char* text;  // of 2026-03-07 09:05:04
};

class PictureWin32 : public testing::TestWithParam<PictureCase> {};

// Windows writes a single "d", "M", "H" or "h" without a leading zero; "tt" is the day period.
TEST_P(PictureWin32, BecomesTheSameTextInStrftimeForm) {
  const PictureCase& c = GetParam();
  const std::string format = platform::win32::strftimePicture(c.picture);
  EXPECT_EQ(Regional::formatWith(format, {2026, 3, 7, 9, 5, 4}), c.text) << format;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureWin32,
    testing::Values(PictureCase{L"dd.MM.yyyy", "07.03.2026"}, PictureCase{L"d/M/yy", "7/3/26"},
                    PictureCase{L"H:mm:ss", "9:05:04"}, PictureCase{L"HH:mm:ss", "09:05:04"},
                    PictureCase{L"h:m:s tt", "9:5:4 AM"},
                    PictureCase{L"yyyy'-й год' dd", "2026-й год 07"},
                    PictureCase{L"'100%' d", "100% 7"}));

TEST(RegionalWin32, ReadsTheLocalesSeparatorAndPictures) {
  const Regional ru = Regional::fromLocale("ru-RU");
  EXPECT_EQ(ru.decimalSeparator(), ',');
  EXPECT_EQ(ru.formatDate({2026, 3, 7, 9, 5, 4}), "07.03.2026");
  EXPECT_EQ(ru.formatTime({2026, 3, 7, 18, 30, 0}), "18:30:00");
  EXPECT_EQ(ru.formatFloat(1234.5), "1234,5");
  EXPECT_EQ(ru.codeset(), "CP1251");
  // The C library's name of the same locale.
  EXPECT_EQ(Regional::fromLocale("ru_RU.UTF-8").formatDate({2026, 3, 7, 0, 0, 0}), "07.03.2026");
  const Regional en = Regional::fromLocale("en-US");
  EXPECT_EQ(en.decimalSeparator(), '.');
  EXPECT_EQ(en.formatDate({2026, 3, 7, 0, 0, 0}), "3/7/2026");
  EXPECT_EQ(en.formatTime({2026, 3, 7, 18, 30, 0}), "6:30:00 PM");
}

TEST(RegionalWin32, AnUnknownLocaleIsRefused) {
  EXPECT_THROW(Regional::fromLocale("xx-NOWHERE"), std::runtime_error);
}

TEST(RegionalWin32, TheUsersLocaleIsTheCurrentOne) {
  const Regional& r = Regional::current();
  EXPECT_EQ(r.decimalSeparator(), ',');
  EXPECT_EQ(r.codeset(), "CP" + std::to_string(::GetACP()));
}

TEST(FilesWin32, TheLogIsWrittenInTheAnsiCodePageWithSubstitutes) {
  ASSERT_EQ(::GetACP(), 1251u) << "runs with a Russian system locale";
  // "Щи" in Windows-1251, the euro sign it has, and "ü" and a Chinese character it lacks.
  EXPECT_EQ(platform::files::toLocalCodePage("Щи € ü 中"), "\xD9\xE8 \x88 ? ?");
  // A malformed sequence gets one substitute, not a lost line.
  EXPECT_EQ(platform::files::toLocalCodePage("a\xC3z"), "a?z");
  EXPECT_EQ(platform::files::fromLocalCodePage("\xD9\xE8 \x88"), "Щи €");
}

TEST(FilesWin32, PathsAreUtf8) {
  const std::string folder = platform::logRootFolder() + "\\Папка проверки";
  std::filesystem::create_directories(testsupport::utf8Path(folder));
  EXPECT_TRUE(platform::files::isDirectory(folder));
  std::FILE* file = platform::files::open(folder + "\\файл.txt", "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(platform::files::exists(folder + "\\файл.txt"));
  std::filesystem::remove_all(testsupport::utf8Path(folder));
  EXPECT_FALSE(platform::files::exists(folder));
}

// The log goes to the user's Downloads folder, and into its "Kestrova_logs" when that exists.
TEST(LogWin32, TheLogFileLivesInTheDownloadsFolder) {
  const std::string downloads = platform::downloadsFolder();
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(platform::logRootFolder(), downloads);
  EXPECT_NE(downloads.back(), '\\');
  const std::filesystem::path sub = testsupport::utf8Path(downloads + kLogFolder);
  std::filesystem::remove_all(sub);
  EXPECT_EQ(LogFilePath(kLogFileName, kLogFolder), downloads + kLogFileName);
  std::filesystem::create_directories(sub);
  EXPECT_EQ(LogFilePath(kLogFileName, kLogFolder), downloads + kLogFolder + kLogFileName);
  WriteLog("Проверка журнала €");
  EXPECT_NE(testsupport::readLogText().find(": Проверка журнала €\r\n"), std::string::npos);
  std::filesystem::remove_all(sub);
}

// The test programs sit beside TrivoDesk.dll, as a POS's programs do: the version text comes from
// its version resource, found by name.
TEST(VersionWin32, TheVersionTextIsTheLibraryFilesFixedVersion) {
  ASSERT_TRUE(std::filesystem::exists("TrivoDesk.dll"));
  EXPECT_EQ(platform::libraryVersionText(), trivodesk::kVersionText);
  // A loaded library answers for itself, from wherever it was loaded.
  HMODULE library = ::LoadLibraryW(L"TrivoDesk.dll");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(platform::libraryVersionText(), trivodesk::kVersionText);
  ::FreeLibrary(library);
}

}  // namespace
