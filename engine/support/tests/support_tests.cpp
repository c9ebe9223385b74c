/*
 * Pins the exact results of the JSON, text and base64 helpers, with non-ASCII bytes spelled as
 * UTF-8 escapes. The tests call the free functions directly and share no state, so they can run in
 * any order. Expected strings and error messages are literal, so a change of wording, key order or
 * number format in the helpers fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "zelvik/support/base64.hpp"
#include "zelvik/support/json.hpp"
#include "zelvik/support/text.hpp"

using namespace zelvik::support;

TEST(Json, WritesCompactSortedWithShortestNumbers) {
  Json v = Json::object();
  v["b"] = 1;
  // 1e15 is written out with ".0" while 1e16 switches to an exponent; at the small end 0.0001
  // stays decimal and 1.5e-7 does not. Whole doubles keep ".0", so 1.0 differs from the integer
  // -3, and -0.0 keeps its sign.
  v["a"] = Json::array({1.0, 0.5, 1e16, 1e15, 1.5e-7, 0.0001, -0.0, 123456.789, -3});
  // Keys come out in byte order, not insertion order: Z is 0x5A, a is 0x61, and this one starts
  // with 0xC3, so it is last.
  v["\xC3\xA9"] = "x";
  v["Z"] = nullptr;
  EXPECT_EQ(write_json(v),
            "{\"Z\":null,\"a\":[1.0,0.5,1e16,1000000000000000.0,1.5e-7,0.0001,-0.0,123456.789,-3],"
            "\"b\":1,\"\xC3\xA9\":\"x\"}");
}

TEST(Json, EscapesControlCharactersIncludingNul) {
  // The length 7 is needed because a plain C string would end at the NUL after "a".
  EXPECT_EQ(write_json(Json(std::string("a\0b\x01\n\"\\", 7))), "\"a\\u0000b\\u0001\\n\\\"\\\\\"");
}

TEST(Json, ParsesLastDuplicateWinsAndRefusesGarbage) {
  auto v = parse_json(" {\"a\":1,\"a\":2} ");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
  // In order: unclosed object, text after the value, empty input, trailing comma, lone high
  // surrogate, and a byte that is not UTF-8.
  for (const char* bad : {"{", "{} x", "", "[1,]", "\"\\ud800\"", "\xFF"}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
}

TEST(Json, NestingLimitIs127) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(nested(127)));
  std::string err;
  EXPECT_FALSE(parse_json(nested(128), &err));
  EXPECT_EQ(err, "recursion limit exceeded");
  EXPECT_FALSE(parse_json(std::string(100000, '[')));
}

TEST(Text, Utf8ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  // In order: an overlong NUL, the surrogate U+D800, U+110000 (one past the last code point), a
  // cut-off three-byte sequence, and a lone continuation byte.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // One replacement per maximal ill-formed subpart.
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  // F0 must be followed by 90 to BF, so 80 cannot continue it and each byte is replaced
  // separately; E2 82 above is a valid start and gives one replacement.
  EXPECT_EQ(utf8_lossy("\xF0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\xE3\x80\x80 \t a b \xC2\xA0\n"), "a b");
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not White_Space
  EXPECT_TRUE(is_blank("\xC2\x85\xE2\x80\xA8 "));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_EQ(remove_white_space("a b\nc\xC2\xA0" "d"), "abcd");
}

TEST(Text, FullCaseMapping) {
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(ascii_lower("ABC\xC3\x89"), "abc\xC3\x89");
}

TEST(Text, QuotedForm) {
  EXPECT_EQ(zelvik::support::quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(zelvik::support::quoted(std::string("\t\r\n\0", 4)), R"("\t\r\n\0")");
  EXPECT_EQ(zelvik::support::quoted("\x01\x7F\xC2\xA0\xE2\x80\xA8"), R"("\u{1}\u{7f}\u{a0}\u{2028}")");
  // The combining accent U+0301 is escaped, while the precomposed letter and the single quote stay
  // as they are.
  EXPECT_EQ(zelvik::support::quoted("e\xCC\x81 \xC3\xA9 '\xE6\x97\xA5"), "\"e\\u{301} \xC3\xA9 '\xE6\x97\xA5\"");
}

TEST(Base64, RoundTripsBothAlphabets) {
  // These bytes begin with the six-bit groups 62 and 63, the two symbols in which the alphabets
  // differ: "+/" against "-_".
  const std::string bytes("\xFB\xFF\x00\x10", 4);
  EXPECT_EQ(base64_encode(bytes), "+/8AEA==");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe, false), "-_8AEA");
  auto d = base64_decode("-_8AEA", Base64Alphabet::UrlSafe, Base64Padding::None);
  ASSERT_TRUE(std::holds_alternative<std::string>(d));
  EXPECT_EQ(std::get<std::string>(d), bytes);
}

TEST(Base64, ErrorTexts) {
  // Symbols are reported as decimal byte values (45 is "-", 61 is "=") and offsets count from 0.
  // "AB==" fails at B: two symbols carry 12 bits for one byte, and B (000001) leaves a 1 in the
  // four spare bits, which must be zero.
  struct Case {
    const char* in;
    Base64Alphabet alphabet;
    Base64Padding padding;
    const char* error;
  } cases[] = {
      {"AAAA-AAA", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid symbol 45, offset 4."},
      {"AAAAA", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid input length: 5"},
      {"AAAA\n", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid symbol 10, offset 4."},
      {"AB==", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid last symbol 66, offset 1."},
      {"AA", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid padding"},
      {"AA==", Base64Alphabet::UrlSafe, Base64Padding::None, "Invalid padding"},
      {"A===", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid symbol 61, offset 1."},
      {"AA=A", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid symbol 61, offset 2."},
      {"AAAA====", Base64Alphabet::Standard, Base64Padding::Canonical, "Invalid symbol 61, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in, c.alphabet, c.padding);
    ASSERT_TRUE(std::holds_alternative<Base64Error>(r)) << c.in;
    EXPECT_EQ(std::get<Base64Error>(r).message, c.error) << c.in;
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(base64_decode("", Base64Alphabet::Standard, Base64Padding::Canonical)));
  EXPECT_TRUE(std::holds_alternative<std::string>(base64_decode("AA", Base64Alphabet::Standard, Base64Padding::Indifferent)));
}
