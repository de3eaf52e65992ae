// Reading the save document: Base64, UTF-8, the text of a value, integers and decimals under the
// regional settings.
#include <gtest/gtest.h>

#include "OrderTestSupport.h"
#include "orders/SaveDocument.h"
#include "platform/Regional.h"

using namespace orders;

namespace {

TEST(SaveDocument, DecodesBase64OfUtf8) {
  const std::string text = R"({"OrderNote":"стол у окна?","x":"a/b+c"})";
  const std::string encoded = orderstest::base64(text);
  EXPECT_EQ(DecodeSaveDocument(encoded), text);
  // Line breaks inside the Base64 text are skipped; so is anything else outside the alphabet.
  std::string wrapped = encoded;
  wrapped.insert(8, "\r\n");
  EXPECT_EQ(DecodeSaveDocument(wrapped), text);
  EXPECT_EQ(DecodeSaveDocument("YWJj"), "abc");
  EXPECT_EQ(DecodeSaveDocument("YWI="), "ab");
  EXPECT_EQ(DecodeSaveDocument("YQ=="), "a");
  EXPECT_EQ(DecodeSaveDocument(""), "");
  // Bytes that are no UTF-8 become U+FFFD, so the text stays valid.
  EXPECT_EQ(DecodeSaveDocument(orderstest::base64("a\xff"
                                                  "b\xd0")),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(SaveDocument, TextOfAValue) {
  const TJson doc =
      TJson::parse(R"({"s":"12","i":12,"n":-3,"f":1.5,"t":true,"z":null,"o":{},"a":[]})");
  EXPECT_EQ(KeyText(doc, "s"), "12");
  EXPECT_EQ(KeyText(doc, "i"), "12");
  EXPECT_EQ(KeyText(doc, "n"), "-3");
  EXPECT_EQ(KeyText(doc, "f"), "1.5");
  EXPECT_EQ(KeyText(doc, "t"), "true");
  EXPECT_EQ(KeyText(doc, "z"), "");
  EXPECT_THROW(KeyText(doc, "o"), TSaveDocumentError);
  EXPECT_THROW(KeyText(doc, "a"), TSaveDocumentError);
  EXPECT_THROW(KeyText(doc, "S"), TSaveDocumentError);  // keys are case-sensitive
  EXPECT_THROW(KeyArray(doc, "o"), TSaveDocumentError);
  EXPECT_THROW(KeyText(TJson::parse("[1]"), "s"), TSaveDocumentError);
}

TEST(SaveDocument, Integers) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {{"0", true, 0},           {"-17", true, -17},
                        {"+5", true, 5},          {"2147483647", true, 2147483647},
                        {"2147483648", false, 0}, {"1.0", false, 0},
                        {"", false, 0},           {" 5", false, 0},
                        {"5x", false, 0},         {"+-5", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(ParseInteger(c.text), c.value);
    } else {
      EXPECT_THROW(ParseInteger(c.text), TSaveDocumentError);
    }
  }
}

TEST(SaveDocument, DecimalsUnderTheRegionalSeparator) {
  const char sep = platform::Regional::current().decimalSeparator();
  const std::string regional = std::string("1") + sep + "5";
  const TJson doc = TJson{{"dot", "1.5"}, {"regional", regional}, {"number", 2.25}};
  // Quantity and discount: "." always reads as the separator.
  EXPECT_DOUBLE_EQ(KeyDecimalDotted(doc, "dot"), 1.5);
  EXPECT_DOUBLE_EQ(KeyDecimalDotted(doc, "regional"), 1.5);
  // Other amounts are parsed as they come.
  EXPECT_DOUBLE_EQ(KeyDecimal(doc, "regional"), 1.5);
  if (sep == ',') {
    EXPECT_THROW(KeyDecimal(doc, "dot"), platform::ConvertError);
  } else {
    EXPECT_DOUBLE_EQ(KeyDecimal(doc, "dot"), 1.5);
  }
  EXPECT_DOUBLE_EQ(KeyDecimalDotted(doc, "number"), 2.25);
}

TEST(SaveDocument, ServerNumbersAndTrim) {
  EXPECT_EQ(ServerNumber(150.5), "150.5");
  EXPECT_EQ(ServerNumber(2), "2");
  EXPECT_EQ(ServerNumber(0.1), "0.1");
  EXPECT_EQ(ServerNumber(-12.25), "-12.25");
  EXPECT_EQ(TrimBlanks(" \t\r\n суп \x01"), "суп");
  EXPECT_EQ(TrimBlanks("  "), "");
}

}  // namespace
