// The phones' JSON text: key order kept, plain ASCII with \uXXXX escapes, and readable back.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "api/JsonWire.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(JsonWireTest, KeepsKeyOrderAndWritesEveryKind) {
  Json value;
  value["z"] = "1";
  value["a"] = Json::array({true, false, nullptr, 0, -5});
  value["m"] = Json::object();
  value["e"] = Json::array();
  value["big"] = std::numeric_limits<std::int64_t>::min();
  value["ubig"] = std::numeric_limits<std::uint64_t>::max();
  value["f"] = 0.1;
  EXPECT_EQ(ToWireJson(value),
            R"({"z":"1","a":[true,false,null,0,-5],"m":{},"e":[],"big":-9223372036854775808,)"
            R"("ubig":18446744073709551615,"f":0.1})");
}

TEST(JsonWireTest, EscapesEverythingOutsidePrintableAscii) {
  struct Case {
    const char* text;
    const char* wire;
  };
  const Case cases[] = {
      {"plain / text ~", R"("plain / text ~")"},
      {"\"q\" \\", R"("\"q\" \\")"},
      {"\x01\t\n\r\x1f", R"("\u0001\u0009\u000A\u000D\u001F")"},
      {"\x7f", "\"\x7f\""},  // 127 itself is not above 127
      {"é€", R"("\u00E9\u20AC")"},
      {"Стол 5", R"("\u0421\u0442\u043E\u043B 5")"},
      {"😀", R"("\uD83D\uDE00")"},
      {"\xC3", R"("\uFFFD")"},                                // cut short
      {"\xC0\xAF", R"("\uFFFD\uFFFD")"},                      // overlong
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},            // a surrogate in UTF-8
      {"\xF4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(ToWireJson(Json(c.text)), c.wire);
  }
  Json keyed;
  keyed["ключ"] = 1;
  EXPECT_EQ(ToWireJson(keyed), R"({"\u043A\u043B\u044E\u0447":1})");
}

TEST(JsonWireTest, ReadsBackToTheSameValue) {
  Json value;
  value["name"] = "Борщ \"домашний\"\n😀 \x01 end";
  value["list"] = Json::array({Json::object({{"k", "€"}}), 3.25, -1});
  const std::string wire = ToWireJson(value);
  for (unsigned char c : wire) ASSERT_LT(c, 128);
  EXPECT_EQ(Json::parse(wire), value);
}

// Long texts are written a few thousand bytes at a time: a sequence cut by such a boundary, at
// any offset, still goes out whole, and a stray byte there still stands for one U+FFFD.
TEST(JsonWireTest, LongTextsKeepEverySequenceWhole) {
  for (const std::string piece : {"Ж", "€", "😀", "\"", "\x01"}) {
    for (std::size_t pad = 4090; pad < 4100; ++pad) {
      const std::string text = std::string(pad, 'a') + piece + std::string(3, 'b') + piece;
      const std::string wire = ToWireJson(Json(text));
      ASSERT_EQ(Json::parse(wire), Json(text)) << pad << " " << piece;
    }
  }
  const std::string stray = std::string(4095, 'a') + "\xC3" + "b";
  EXPECT_EQ(ToWireJson(Json(stray)), "\"" + std::string(4095, 'a') + "\\uFFFDb\"");
  std::string mixed;
  for (int n = 0; n < 3000; ++n) mixed += "Блюдо №" + std::to_string(n) + " 😀\t";
  EXPECT_EQ(Json::parse(ToWireJson(Json(mixed))), Json(mixed));
}

}  // namespace
