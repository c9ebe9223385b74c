/*
 * Checks the text that crosses the C boundary and one configuration value. Requests enter through
 * parse_request, which yields JSON or a CallError; results leave through envelope as an allocated
 * string with an "ok" member, and error text passes redact_error_text to lose URLs and
 * credentials. The last test builds whole engines to see which edge base URL they end up with.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/envelope.hpp"

using namespace zelvik::ffi;

namespace {
// The reply is released with std::free, so it has to be copied first; a null reply becomes a
// marker, and freeing null does nothing.
std::string take(char* reply) {
  std::string text = reply ? reply : "<null>";
  std::free(reply);
  return text;
}
}  // namespace

// The rows fix where a match ends. A comma or quote ends a URL, but a closing bracket or vertical
// tab is swallowed with it. "Authorization" needs a colon and a value; after Basic or Bearer the
// following word goes too, so "Bearer abc def" leaves only "def".
TEST(Redaction, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"fetch https://a.example/p?q=1 failed", "fetch <url> failed"},
      {"HTTP://A.EXAMPLE/X, then", "<url>, then"},
      {"(https://a.example/x) end", "(<url> end"},
      {"\"https://a.example/x\"", "\"<url>\""},
      {"http://", "<url>"},
      {"http:/x https:", "http:/x https:"},
      {"a\vhttps://x\vy z", "a\v<url> z"},
      {"authorization=abc", "authorization=abc"},
      {"authorization:", "authorization:"},
      {"authorization: \"x\"", "authorization: \"x\""},
      {"header AUTHORIZATION\t: token, next", "header Authorization: <redacted>, next"},
      {"Authorization: Basic dXNlcjpwYXNz next", "Authorization: <redacted> next"},
      {"Authorization: Bearer abc def", "Authorization: <redacted> def"},
      {"Authorization: Bearer", "Authorization: Bearer"},
      {"bearerX token", "bearerX token"},
      {"got bearer abc def", "got Bearer <redacted> def"},
      {"BEARER\t\tx}", "Bearer <redacted>}"},
      {"bearer  ", "bearer  "},
      {std::string("\xFF https://x"), "\xEF\xBF\xBD <url>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_error_text(c.in), c.out) << c.in;
}

TEST(Envelope, SortsKeysWrapsValuesAndOverridesOk) {
  Json obj = Json::object();
  obj["b"] = 1;
  obj["a"] = "x";
  EXPECT_EQ(take(envelope(obj)), R"({"a":"x","b":1,"ok":true})");
  EXPECT_EQ(take(envelope(Json(5))), R"({"ok":true,"value":5})");
  EXPECT_EQ(take(envelope(Json::array({1, 2}))), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(take(envelope(Json{{"ok", false}})), R"({"ok":true})");
  EXPECT_EQ(take(envelope(fail("boom"))), R"({"error":"boom","ok":false})");
  EXPECT_EQ(take(envelope(Json{{"t", std::string("a\0b", 3)}})), R"({"ok":true,"t":"a\u0000b"})");
}

TEST(Envelope, ParseRequestErrors) {
  auto error_of = [](const char* text) {
    auto r = parse_request(text);
    return std::holds_alternative<CallError>(r) ? std::get<CallError>(r).message : std::string("ok");
  };
  EXPECT_EQ(error_of(nullptr), "invalid argument");
  // C3 must be followed by a continuation byte and 28 is none, so this is invalid UTF-8 and is
  // refused as an argument, not as bad JSON.
  EXPECT_EQ(error_of("\"\xC3\x28\""), "invalid argument");
  EXPECT_EQ(error_of("{"), "invalid JSON request");
  EXPECT_EQ(error_of("{} {}"), "invalid JSON request");
  // Arrays and plain numbers pass here; this step does not require an object.
  EXPECT_EQ(error_of(" [1] "), "ok");
  EXPECT_EQ(error_of("7"), "ok");
}

#include "lib/engine_slot.hpp"

TEST(EngineConfig, EdgeBaseUrl) {
  // edge_member is pasted in as raw JSON and must start with a comma or be empty. If no engine is
  // built, std::get throws and the test fails.
  auto base_of = [](const std::string& edge_member) {
    const std::string config = R"({"cacheDir":"/c","bundledDir":"/b")" + edge_member + "}";
    auto built = build_engine(config.c_str());
    return std::get<std::shared_ptr<EngineInner>>(built)->edge_base_url;
  };
  const std::string fallback = default_edge_base_url();
  // Trailing slashes are all removed, while a leading space is kept. A blank string, a non-string
  // or a missing member selects the default.
  EXPECT_EQ(base_of(R"(,"edgeBaseUrl":"https://e.example/v3///")"), "https://e.example/v3");
  EXPECT_EQ(base_of(R"(,"edgeBaseUrl":" https://e.example")"), " https://e.example");
  EXPECT_EQ(base_of(R"(,"edgeBaseUrl":" \t ")"), fallback);
  EXPECT_EQ(base_of(R"(,"edgeBaseUrl":7)"), fallback);
  EXPECT_EQ(base_of(""), fallback);
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  EXPECT_NE(fallback.back(), '/');
}
