/*
 * Checks how a JSON selection request becomes a typed request, and how an outcome becomes the JSON
 * reply. Request texts go through one helper that parses them, runs the reader with a stub for
 * headers and collects its warnings. Two thin wrappers then pull out either the error or the
 * finished request. The tests separate three kinds of bad input: some stops the reading with an
 * error, some is replaced by a default, and a bad budget is also reported as a warning.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>

#include "zelvik/selector/request_json.hpp"

namespace zelvik_selector {
namespace {

using zelvik::support::Json;

// Stands in for the C interface's header reader: an object of strings, or an error.
std::variant<HeaderPairs, std::string> read_headers(const Json* value) {
  // Absent and null headers both give an empty list; any other non-object is an error, whose text
  // must reach the caller unchanged.
  HeaderPairs out;
  if (value == nullptr || value->is_null()) return out;
  if (!value->is_object()) return std::string("bad headers");
  for (const auto& [k, v] : value->items()) out.emplace_back(k, v.get<std::string>());
  return out;
}

// Keeps the warnings beside the result, since a request can succeed and still have caused some.
struct Read {
  std::variant<SelectionRequest, std::string> result;
  std::string warnings;
};

// The text must be valid JSON, because the parsed value is used even when the check on it fails.
// Warnings are copied out only after the reader has finished.
Read read(const std::string& text) {
  std::ostringstream warn;
  auto json = zelvik::support::parse_json(text);
  EXPECT_TRUE(json) << text;
  Read r{read_selection_request(*json, read_headers, warn), {}};
  r.warnings = warn.str();
  return r;
}

// An unexpected success returns a marker text, so a table row fails with a readable difference.
std::string error_of(const std::string& text) {
  auto r = read(text);
  auto* e = std::get_if<std::string>(&r.result);
  return e ? *e : "(no error)";
}

// Warnings are handed over before the result is examined. On an error the failure is recorded with
// its text first, as the std::get that follows then throws and ends the test.
SelectionRequest request_of(const std::string& text, std::string* warnings = nullptr) {
  auto r = read(text);
  if (warnings) *warnings = r.warnings;
  if (auto* e = std::get_if<std::string>(&r.result)) ADD_FAILURE() << *e;
  return std::get<SelectionRequest>(std::move(r.result));
}

// The smallest source that is accepted; tests splice it into larger requests.
constexpr const char* kSource = R"({"sourceId":"s1","url":"https://a.example/m.m3u8"})";

// Speed names are case-sensitive, so "Fast" is unknown. A required string that is missing, empty
// or of the wrong type gives the same message, and one bad source fails the whole request.
TEST(RequestJson, Errors) {
  struct Case {
    std::string request;
    std::string error;
  };
  const std::string src = kSource;
  const Case cases[] = {
      {R"({})", R"("sources" must be an array)"},
      {R"({"sources":{}})", R"("sources" must be an array)"},
      {R"({"sources":[]})", "no stream variants to select from"},
      {R"({"sources":[)" + src + R"(],"speed":"Fast"})", R"(unknown speed "Fast")"},
      {R"({"sources":[{"url":"https://a.example/"}]})", R"(missing or empty "sourceId")"},
      {R"({"sources":[{"sourceId":"","url":"https://a.example/"}]})",
       R"(missing or empty "sourceId")"},
      {R"({"sources":[{"sourceId":"s","url":7}]})", R"(missing or empty "url")"},
      {R"({"sources":[)" + src + R"(,{"sourceId":"s","url":""}]})", R"(missing or empty "url")"},
      {R"({"sources":[{"sourceId":"s","url":"u","headers":[1]}]})", "bad headers"},
      // The request's own keys fail before any element is read.
      {R"({"sources":[{}],"speed":"slow"})", R"(unknown speed "slow")"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request;
}

// Optional keys of the wrong type or range are dropped without an error: a numeric speed, a
// fractional height, a negative number of minutes and a quoted count all leave the default. An
// unknown speed given as a string is an error instead.
TEST(RequestJson, RequestFieldsAndDefaults) {
  const std::string src = kSource;
  auto def = request_of(R"({"sources":[)" + src + R"(],"speed":2,"preferredResolution":720.5,)"
                        R"("expectedMinutes":-1,"stage1Concurrency":"4"})");
  EXPECT_EQ(def.speed, SpeedProfile::Balanced);
  EXPECT_EQ(def.preferred_height, 1080u);
  EXPECT_EQ(def.expected_minutes, 0u);
  EXPECT_FALSE(def.budget);
  EXPECT_FALSE(def.stage1_concurrency);
  EXPECT_FALSE(def.timing);

  // 4294968016 is 4294967296 + 720, so its low 32 bits are 720.
  auto r = request_of(R"({"sources":[)" + src + R"(],"speed":"thorough",)"
                      R"("preferredResolution":4294968016,"expectedMinutes":90,)"
                      R"("stage1Concurrency":0})");
  EXPECT_EQ(r.speed, SpeedProfile::Thorough);
  EXPECT_EQ(r.preferred_height, 720u);  // low 32 bits
  EXPECT_EQ(r.expected_minutes, 90u);
  // A concurrency of zero is kept as given and stays distinct from an absent one.
  EXPECT_EQ(r.stage1_concurrency, 0u);
  EXPECT_EQ(request_of(R"({"sources":[)" + src + R"(],"speed":"fast"})").speed, SpeedProfile::Fast);
}

TEST(RequestJson, Budget) {
  const std::string src = kSource;
  struct Case {
    std::string keys;
    std::optional<std::chrono::milliseconds> budget;
    std::string warnings;
  };
  using std::chrono::milliseconds;
  // A valid budgetMs wins, and remainingMs is used only when the former is absent or invalid. Zero
  // is a valid budget. An explicit null counts as invalid and is warned about, unlike a missing
  // key, so the fourth case gives two warnings and no budget.
  const Case cases[] = {
      {R"("budgetMs":1500,"remainingMs":900)", milliseconds(1500), ""},
      {R"("remainingMs":900)", milliseconds(900), ""},
      {R"("budgetMs":-5,"remainingMs":900)", milliseconds(900),
       "zelvik-ffi: ignoring invalid budgetMs (expected non-negative integer ms)\n"},
      {R"("budgetMs":1.5,"remainingMs":null)", std::nullopt,
       "zelvik-ffi: ignoring invalid budgetMs (expected non-negative integer ms)\n"
       "zelvik-ffi: ignoring invalid remainingMs (expected non-negative integer ms)\n"},
      {R"("budgetMs":0)", milliseconds(0), ""},
      {R"("other":1)", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string warnings;
    auto r = request_of(R"({"sources":[)" + src + "]," + c.keys + "}", &warnings);
    EXPECT_EQ(r.budget, c.budget) << c.keys;
    EXPECT_EQ(warnings, c.warnings) << c.keys;
  }
}

// A string decoder id is what creates the proxy part. Missing parameters then become an empty
// object, while an explicit null is kept as the text "null".
TEST(RequestJson, Variants) {
  auto r = request_of(R"({"sources":[
      {"sourceId":"a","url":"https://a.example/1.m3u8","headers":{"Referer":"r","A":"1"},
       "proxyDecoderId":"dec","proxyParams":{"k":[1,2],"b":true},"height":720,
       "declaredBandwidthBps":5000000,"priorityRank":3},
      {"sourceId":"b","url":"https://b.example/2.mp4","proxyDecoderId":"dec2"},
      {"sourceId":"c","url":"https://c.example/3","proxyDecoderId":"dec3","proxyParams":null,
       "height":-1,"declaredBandwidthBps":1.5,"priorityRank":"1"},
      {"sourceId":"d","url":"https://d.example/4","proxyParams":{"k":1},"proxyDecoderId":5}]})");
  ASSERT_EQ(r.variants.size(), 4u);
  const auto& a = r.variants[0];
  EXPECT_EQ(a.source_id, "a");
  EXPECT_EQ(a.url, "https://a.example/1.m3u8");
  // Headers come out in key order, not in the order of the request.
  EXPECT_EQ(a.headers, (HeaderPairs{{"A", "1"}, {"Referer", "r"}}));
  ASSERT_TRUE(a.proxy);
  EXPECT_EQ(a.proxy->decoder_id, "dec");
  // Parameters are written back as compact JSON with sorted keys, so "b" moves ahead of "k".
  EXPECT_EQ(a.proxy->params, R"({"b":true,"k":[1,2]})");
  EXPECT_EQ(a.proxy->kind, SessionKind::Hls);
  EXPECT_EQ(a.height, 720u);
  EXPECT_EQ(a.declared_bandwidth_bps, 5000000u);
  EXPECT_EQ(a.priority_rank, 3u);

  ASSERT_TRUE(r.variants[1].proxy);
  EXPECT_EQ(r.variants[1].proxy->params, "{}");
  ASSERT_TRUE(r.variants[2].proxy);
  EXPECT_EQ(r.variants[2].proxy->params, "null");
  // Negative, fractional and quoted numbers are ignored one by one; the source itself is still
  // accepted.
  EXPECT_FALSE(r.variants[2].height);
  EXPECT_FALSE(r.variants[2].declared_bandwidth_bps);
  EXPECT_EQ(r.variants[2].priority_rank, 0u);
  EXPECT_FALSE(r.variants[3].proxy);  // parameters without a decoder id
}

// The reply's url is the local address when there is one, otherwise the variant's own URL.
TEST(RequestJson, Reply) {
  SelectionOutcome out;
  out.variant.source_id = "s";
  out.variant.url = "https://a.example/m.m3u8";
  out.variant.height = 1080;
  // Differs from the variant's URL on purpose of the check below: the reply's upstreamUrl is taken
  // from the variant, not from this field.
  out.upstream_url = "https://a.example/seg.ts";
  out.session_id = "0123456789abcdef";
  out.local_url = "http://127.0.0.1:4000/s/0123456789abcdef/master.m3u8";
  out.bytes_per_sec = 1234.5;
  EXPECT_EQ(zelvik::support::write_json(selection_reply(out)),
            R"({"bytesPerSec":1234.5,"degraded":false,"height":1080,)"
            R"("localUrl":"http://127.0.0.1:4000/s/0123456789abcdef/master.m3u8",)"
            R"("sessionId":"0123456789abcdef","sourceId":"s",)"
            R"("upstreamUrl":"https://a.example/m.m3u8",)"
            R"("url":"http://127.0.0.1:4000/s/0123456789abcdef/master.m3u8"})");

  // Without a session the keys remain in the reply with null values, and url falls back to the
  // variant's address.
  const auto fallback = degraded_outcome(out.variant);
  auto v = selection_reply(fallback);
  EXPECT_EQ(v["url"], "https://a.example/m.m3u8");
  EXPECT_TRUE(v["sessionId"].is_null());
  EXPECT_TRUE(v["localUrl"].is_null());
  EXPECT_EQ(v["degraded"], true);
  EXPECT_EQ(v["bytesPerSec"], 0.0);
  SelectionOutcome no_height = fallback;
  no_height.variant.height.reset();
  EXPECT_TRUE(selection_reply(no_height)["height"].is_null());
}

}  // namespace
}  // namespace zelvik_selector
