// Numbers and date-times in the workstation's regional form, under the locale the test runs in
// (C.UTF-8 and ru_RU.UTF-8) and under both named locales explicitly.
#include "platform/Regional.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using platform::ConvertError;
using platform::DateTime;
using platform::Regional;

namespace {

struct LocaleCase {
  const char* locale;
  char separator;
  const char* date;  // 2026-03-07 09:05:04
  const char* dateTime;
};

class RegionalByLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(RegionalByLocale, FormatsWithTheLocalesOwnSeparatorAndFormats) {
  const LocaleCase& c = GetParam();
  const Regional r = Regional::fromLocale(c.locale);
  EXPECT_EQ(r.decimalSeparator(), c.separator);
  const std::string sep(1, c.separator);
  EXPECT_EQ(r.formatFloat(1234.5), "1234" + sep + "5");
  EXPECT_EQ(r.formatFloat(1234.50), "1234" + sep + "5");  // no trailing zeros
  EXPECT_EQ(r.formatFloat(12), "12");
  EXPECT_EQ(r.formatFloat(-0.25), "-0" + sep + "25");
  EXPECT_EQ(r.formatFloat(0.1 + 0.2), "0" + sep + "3");  // 15 significant digits

  const DateTime t{2026, 3, 7, 9, 5, 4};
  EXPECT_EQ(r.formatDate(t), c.date);
  EXPECT_EQ(r.formatTime(t), "09:05:04");
  EXPECT_EQ(r.formatDateTime(t), c.dateTime);
}

TEST_P(RegionalByLocale, ParsesOnlyTheRegionalSeparator) {
  const LocaleCase& c = GetParam();
  const Regional r = Regional::fromLocale(c.locale);
  const std::string sep(1, c.separator);
  EXPECT_DOUBLE_EQ(r.parseFloat("1" + sep + "5"), 1.5);
  EXPECT_DOUBLE_EQ(r.parseFloat(" -2" + sep + "25 "), -2.25);
  EXPECT_DOUBLE_EQ(r.parseFloat("7"), 7);
  EXPECT_DOUBLE_EQ(r.parseFloat("1" + sep + "5E2"), 150);
  const std::string other = c.separator == '.' ? "1,5" : "1.5";
  for (const std::string& bad : {other, std::string(""), std::string("abc"), std::string("1e"),
                                 std::string("--1"), std::string("1 2"), sep}) {
    EXPECT_THROW(r.parseFloat(bad), ConvertError) << bad;
  }
}

// A number the server wrote in decimal form comes out as the conversion through double gives it,
// whether made from its digits or (the forms it does not take) through the conversion.
TEST_P(RegionalByLocale, PlainDecimalsAsTheConversionWritesThem) {
  const Regional r = Regional::fromLocale(GetParam().locale);
  const auto converted = [&](const std::string& text) {
    return r.formatFloat(std::strtod(text.c_str(), nullptr));
  };
  // Made from the digits: each of these must take the short way.
  for (const char* text :
       {"12.50", "0.00", "-0.00", "-0", "0", "7", "-0.5", "1234.5000", "0.0001", "-0.000123",
        "000012.340", "123456789012345", "12345678901234.5", "0.123456789012345", "400.5"}) {
    const std::optional<std::string> made = r.formatPlainDecimal(text);
    ASSERT_TRUE(made.has_value()) << text;
    EXPECT_EQ(*made, converted(text)) << text;
  }
  // Forms the digits alone cannot give: the caller converts.
  for (const char* text : {"1e5", "1.5E-3", "+1.5", " 1.5", "1.", ".5", "", "-", "0.00001",
                           "1234567890123456", "1234567890123.456", "0.1234567890123456", "1,5"}) {
    EXPECT_FALSE(r.formatPlainDecimal(text).has_value()) << text;
  }
  // Every decimal(12,2) and decimal(10,4)-like value of a sweep agrees with the conversion.
  unsigned seed = 12345;
  for (int n = 0; n < 20000; ++n) {
    seed = seed * 1103515245u + 12345u;
    const unsigned long long whole = (seed >> 3) % (n % 2 ? 10000000000ull : 1000000ull);
    const unsigned fraction = seed % 10000;
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu.%04u", seed % 7 == 0 ? "-" : "", whole, fraction);
    const std::optional<std::string> made = r.formatPlainDecimal(text);
    if (made) {
      ASSERT_EQ(*made, converted(text)) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, RegionalByLocale,
    ::testing::Values(LocaleCase{"C.UTF-8", '.', "03/07/26", "03/07/26 09:05:04"},
                      LocaleCase{"ru_RU.UTF-8", ',', "07.03.2026", "07.03.2026 09:05:04"}));

TEST(Regional, CurrentFollowsTheProcessEnvironment) {
  const char* lc = std::getenv("LC_ALL");
  if (!lc) GTEST_SKIP() << "LC_ALL not set";
  const Regional expected = Regional::fromLocale(lc);
  EXPECT_EQ(Regional::current().decimalSeparator(), expected.decimalSeparator());
  EXPECT_EQ(Regional::current().shortDateFormat(), expected.shortDateFormat());
}

TEST(Regional, CanonicalFormsAreLocaleIndependent) {
  EXPECT_EQ(Regional::canonicalFloat(1234.5), "1234.5");
  EXPECT_EQ(Regional::canonicalFloat(-0.0), "0");
  EXPECT_EQ(Regional::canonicalDateTime({2026, 12, 31, 23, 59, 58}), "2026-12-31 23:59:58");
  EXPECT_EQ(Regional::parseCanonicalDateTime("2026-12-31 23:59:58"),
            (DateTime{2026, 12, 31, 23, 59, 58}));
  EXPECT_EQ(Regional::parseCanonicalDateTime("2026-01-02"), (DateTime{2026, 1, 2, 0, 0, 0}));
  EXPECT_EQ(Regional::parseCanonicalDateTime("13:14:15"), (DateTime{0, 0, 0, 13, 14, 15}));
  EXPECT_THROW(Regional::parseCanonicalDateTime("yesterday"), ConvertError);
}

TEST(Regional, UnknownLocaleIsAnError) {
  EXPECT_THROW(Regional::fromLocale("xx_XX.NOPE"), std::runtime_error);
}

}  // namespace
