// parse_json reads the whole text: nothing after a NUL byte is overlooked, and a byte order mark
// is not white space.
#include <gtest/gtest.h>

#include <string>

#include "zelvik/support/json.hpp"

using namespace zelvik::support;
using namespace std::string_literals;

TEST(JsonWholeText, NulAndByteOrderMarkAreRefused) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\"a\":1}\0{\"b\":2}"s, "trailing characters at line 1 column 8"},
      {"[1]\0 trailing garbage"s, "trailing characters at line 1 column 4"},
      {"[1] \n\0"s, "trailing characters at line 2 column 1"},
      {"1\0"s "2", "trailing characters at line 1 column 2"},
      {"[1,\0]"s, "expected value at line 1 column 4"},
      {"\0[1]"s, "expected value at line 1 column 1"},
      {"\"a\0b\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\xEF\xBB\xBF{\"a\":1}", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_json(c.text, &error)) << testing::PrintToString(c.text);
    EXPECT_EQ(error, c.error) << testing::PrintToString(c.text);
  }
  // Both are fine where JSON allows them: escaped, and inside a string.
  EXPECT_EQ(parse_json(R"(["a\u0000b"])"), Json::array({"a\0b"s}));
  EXPECT_EQ(parse_json("[\"\xEF\xBB\xBF\"]"), Json::array({"\xEF\xBB\xBF"}));
}
