// json_path refuses a document with anything after its value, also behind a NUL byte.
#include <gtest/gtest.h>

#include <string>

#include "zelvik/host_ops/json_path.hpp"

using namespace zelvik::host_ops;
using namespace std::string_literals;

TEST(JsonPathWholeText, BytesAfterNulAndByteOrderMarkAreCorruptInput) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\":1}\0{\"b\":2}"s, "corrupt input: trailing characters at line 1 column 8"},
      {"\xEF\xBB\xBF{\"a\":1}", "corrupt input: expected value at line 1 column 1"},
  };
  for (const auto& [doc, error] : cases) {
    auto r = json_path(bytes_of(doc), "a");
    ASSERT_FALSE(r.ok()) << testing::PrintToString(doc);
    EXPECT_EQ(r.error().message(), error);
  }
}
