// The phones' JSON text: key order kept, plain ASCII with \uXXXX escapes, and readable back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "api/JsonWire.h"

namespace {

using Json = nlohmann::ordered_json;

// The literal written the plain way, a byte at a time, with a UTF-8 reader of its own: the
// well-formed sequences (no overlong forms, no surrogates, at most U+10FFFF) as \uXXXX or a
// surrogate pair, every other byte as one U+FFFD.
std::string ReferenceLiteral(std::string_view aText) {
  std::string out = "\"";
  const auto unit = [&](unsigned aUnit) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04X", aUnit);
    out += hex;
  };
  for (std::size_t i = 0; i < aText.size();) {
    const auto c = static_cast<unsigned char>(aText[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20) {
      unit(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    bool whole = n != 0 && i + n <= aText.size();
    char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; whole && k < n; ++k) {
      const auto next = static_cast<unsigned char>(aText[i + k]);
      whole = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (!whole || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      unit(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
  return out + "\"";
}

// Pieces texts are made of: plain runs, what is escaped, sequences of every length at the edges of
// their ranges, and bytes that begin no well-formed sequence (stray continuations, leads that
// never begin one, overlong forms, surrogates, cut-off sequences).
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "a",
      "Zz09 ~",
      "plain text",
      "\"",
      "\\",
      "\x01",
      "\t",
      "\n",
      std::string(1, '\0'),
      "\x1f",
      "\x7f",
      "/",
      "\xC2\x80",
      "\xDF\xBF",
      "Ж",
      "é",
      "Блюдо",
      "\xE0\xA0\x80",
      "€",
      "\xEF\xBF\xBF",
      "\xEE\x80\x80",
      "\xF0\x90\x80\x80",
      "😀",
      "\xF4\x8F\xBF\xBF",
      "\x80",
      "\xBF",
      "\xC0\xAF",
      "\xC1\xBF",
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xFE",
      "\xC3",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xE0\x80\x80",
      "\xF0\x80\x80\x80",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xC3\x28",
      "\xE2\x28\xA1",
  };
  return pieces;
}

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

// Every way of writing a literal gives the reference's bytes: the whole-text writer (which also
// keeps within its bound), and the sliced appender after a text already there.
void ExpectReferenceLiteral(const std::string& aText) {
  const std::string expected = ReferenceLiteral(aText);
  std::string appended = "x";
  AppendWireString(appended, aText);
  ASSERT_EQ(appended, "x" + expected);
  constexpr char kUntouched = '\xAA';
  std::vector<char> room(WireStringBound(aText.size()) + 16, kUntouched);
  const char* end = WriteWireString(room.data(), aText);
  ASSERT_EQ(std::string_view(room.data(), end - room.data()), expected);
  for (std::size_t k = WireStringBound(aText.size()); k < room.size(); ++k) {
    ASSERT_EQ(room[k], kUntouched) << "written past the bound";
  }
}

TEST(JsonWireTest, LiteralsEqualThePlainWriters) {
  for (const std::string& piece : Pieces()) {
    SCOPED_TRACE(testing::PrintToString(piece));
    ExpectReferenceLiteral(piece);
    for (const std::string& after : Pieces()) ExpectReferenceLiteral(piece + after);
  }
  // Texts drawn from the pieces, with plain runs of every length around them, so that runs end
  // at every place of an eight-byte word.
  std::mt19937 random(24);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int parts = static_cast<int>(random() % 12);
    for (int p = 0; p < parts; ++p) {
      text.append(random() % 20, static_cast<char>('a' + random() % 26));
      text += Pieces()[random() % Pieces().size()];
    }
    SCOPED_TRACE(testing::PrintToString(text));
    ExpectReferenceLiteral(text);
  }
  // Long texts are written a few thousand bytes at a time: every piece, whole or cut off, lands
  // on every offset around the first boundaries.
  for (const std::string& piece : Pieces()) {
    for (std::size_t pad = 4084; pad < 4100; ++pad) {
      SCOPED_TRACE(testing::PrintToString(piece) + " at " + std::to_string(pad));
      ExpectReferenceLiteral(std::string(pad, 'a') + piece + "b" + piece);
      ExpectReferenceLiteral(std::string(pad / 2, '\x01') + std::string(pad - pad / 2, 'a') +
                             piece);
      ExpectReferenceLiteral(std::string(pad + 4096, 'a') + piece);
    }
  }
}

}  // namespace
