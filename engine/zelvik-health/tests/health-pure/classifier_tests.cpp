/*
 * Runs classify_failure over a table of inputs and compares the class, the reason text and the
 * retry fields it returns. Many inputs would satisfy more than one rule, so the expected reason
 * also fixes the order in which the rules are tried. The later tests turn class names into text
 * and back, feed in very long ill-formed messages and extreme status numbers, and let eight
 * threads classify at once. That last test also pins the number of patterns in each group behind
 * patterns().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zelvik/health/classifier.hpp"

namespace zelvik::health {
namespace {

using FC = FailureClass;

struct Case {
  const char* name;
  ClassifyInput input;
  std::optional<FC> cls;
  const char* reason;
};

// Builds a failed run. Rows that need another status, a node or a LAN result change it afterwards
// through the with lambda.
ClassifyInput failed(std::optional<std::int64_t> http, std::string_view message, std::string_view stage = "resolve") {
  ClassifyInput in;
  in.http_status = http;
  in.error_message = message;
  in.stage = stage;
  in.status = "FAIL";
  return in;
}

TEST(Classifier, OrderedTestsGiveClassAndReason) {
  // Takes the input by value, edits that copy and returns it, so a table row can be written as one
  // expression.
  auto with = [](ClassifyInput in, auto&& edit) {
    edit(in);
    return in;
  };
  // To see the order, compare neighbours: 408 with an empty message gives "http 408", but 408 with
  // "parse error in page" gives "parse error". Likewise 502 with "timeout while decrypting" ends
  // as a decrypt failure, because structural text is tried before both the status and the
  // transient text. A 403 or 410 is settled before the message patterns are tried.
  const std::vector<Case> cases = {
      {"lower-case pass", with(failed(500, "boom"), [](auto& i) { i.status = "pass"; }), std::nullopt, "ok"},
      {"unsupported", with(failed(403, ""), [](auto& i) { i.status = "Unsupported"; }), std::nullopt, "ok"},
      {"no live streams", with(failed(std::nullopt, ""), [](auto& i) { i.status = "NO_LIVE_STREAMS"; }),
       std::nullopt, "ok"},
      {"blank before PASS is a failure", with(failed(std::nullopt, ""), [](auto& i) { i.status = " PASS"; }),
       FC::UpstreamTransient, "unknown error"},
      {"absent status, nothing else", ClassifyInput{}, FC::UpstreamTransient, "unknown error"},
      {"cloud blocked beats 403", with(failed(403, "curl"), [](auto& i) { i.cloud_blocked = true; }), FC::EnvBlock,
       "cloud blocked"},
      {"cloud node, lan pass", with(failed(500, ""), [](auto& i) {
         // The node id is matched with case and lan_status without it: "pass" works here, while
         // "CLOUD-LINUX" further down falls through to "http 500".
         i.node_id = "cloud-linux";
         i.lan_status = "pass";
       }),
       FC::EnvBlock, "cloud blocked (lan pass)"},
      {"sgp node, lan pass", with(failed(500, ""), [](auto& i) {
         i.node_id = "sgp-cloud";
         i.lan_status = "PASS";
       }),
       FC::EnvBlock, "cloud blocked (lan pass)"},
      {"node id in capitals", with(failed(500, ""), [](auto& i) {
         i.node_id = "CLOUD-LINUX";
         i.lan_status = "PASS";
       }),
       FC::UpstreamTransient, "http 500"},
      {"origin precheck, any status", failed(404, "", "Origin_Precheck"), FC::UpstreamTransient,
       "origin precheck failed"},
      {"403 after curl", failed(403, "Blocked after CURL retry"), FC::Structural, "http 403 after curl fallback"},
      {"403 in probe", failed(403, "forbidden", "PROBE"), FC::ProbeRejected, "http 403 from stream probe"},
      {"other 403 skips expressions", failed(403, "returned no stream urls"), FC::Structural, "http 403"},
      {"404 in probe", failed(404, "", "probe"), FC::ProbeRejected, "http 404 from stream probe"},
      {"410", failed(410, "timed out"), FC::Structural, "http 410"},
      {"408 with parse error", failed(408, "parse error in page"), FC::Structural, "parse error"},
      {"408", failed(408, ""), FC::UpstreamTransient, "http 408"},
      {"429", failed(429, ""), FC::UpstreamTransient, "http 429"},
      {"600", failed(600, ""), FC::UpstreamTransient, "http 600"},
      {"401, no text", failed(401, "denied"), FC::UpstreamTransient, "unknown error"},
      {"timed out", failed(std::nullopt, "Request timed out"), FC::UpstreamTransient, "upstream transient"},
      {"0 matchesX", failed(std::nullopt, "0 matchesX"), FC::UpstreamTransient, "unknown error"},
      {"found 0 matches.", failed(std::nullopt, "found 0 matches."), FC::Structural, "0 matches"},
      {"0 episodes", failed(std::nullopt, "got 0 Episodes"), FC::Structural, "0 episodes"},
      {"stage decrypt alone", failed(std::nullopt, "", "decrypt"), FC::Structural, "decrypt failure"},
      {"first structural wins", failed(std::nullopt, "invalid JSON; missing key 'x'; returned no stream URL"),
       FC::Structural, "returned no stream URL"},
      {"missing selector", failed(std::nullopt, "Missing selector .play"), FC::Structural, "missing key"},
      {"structural before transient", failed(502, "timeout while decrypting"), FC::Structural, "decrypt failure"},
      {"transient before probe-rejected", failed(std::nullopt, "invalid hls after timeout"),
       FC::UpstreamTransient, "upstream transient"},
      {"not a valid hls", failed(std::nullopt, "body is not a valid HLS document"), FC::ProbeRejected,
       "stream probe rejected"},
      {"content-type ... not", failed(std::nullopt, "Content-Type text/html is not video"), FC::ProbeRejected,
       "stream probe rejected"},
      {"decoy", failed(std::nullopt, "DECOY_STILL_IMAGE"), FC::ProbeRejected, "stream probe rejected"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure report, since the EXPECT checks below go on to the next row
    // instead of stopping.
    SCOPED_TRACE(c.name);
    const Classification got = classify_failure(c.input);
    EXPECT_EQ(got.failure_class, c.cls);
    EXPECT_EQ(got.reason, c.reason);
    // The three last fields follow from the class alone.
    const bool retry = c.cls == FC::UpstreamTransient || c.cls == FC::ProbeRejected;
    // The empty class has to be tested first. An empty optional compares unequal to both retry
    // classes, so retry is false for it and the last branch would expect 1 attempt instead of 0.
    EXPECT_EQ(got.attempts, !c.cls ? 0u : retry ? 2u : 1u);
    EXPECT_EQ(got.retryable, retry);
    // ProbeRejected is the one class that is both retryable and counted against the resolver.
    // EnvBlock is neither.
    EXPECT_EQ(got.resolver_fault, c.cls == FC::Structural || c.cls == FC::ProbeRejected);
  }
}

TEST(Classifier, TextFormsAndParsing) {
  for (FC c : {FC::Structural, FC::UpstreamTransient, FC::ProbeRejected, FC::EnvBlock}) {
    const auto parsed = parse_failure_class(to_string(c));
    // Must stop the test here, because the next line dereferences the parsed value.
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, c);
  }
  EXPECT_EQ(to_string(FC::UpstreamTransient), "UPSTREAM_TRANSIENT");
  EXPECT_EQ(*parse_failure_class("Env_Block"), FC::EnvBlock);
  const auto foo = parse_failure_class("foo");
  ASSERT_FALSE(foo.ok());
  EXPECT_EQ(foo.error().kind(), HealthError::Kind::Invalid);
  EXPECT_EQ(foo.error().message(), "unknown failure class: FOO");
  // Blanks are not trimmed: the leading one makes the name unknown and comes back in the message,
  // hence the two blanks after the colon.
  EXPECT_EQ(parse_failure_class(" STRUCTURAL").error().message(), "unknown failure class:  STRUCTURAL");
  // Only ASCII letters are upper-cased.
  EXPECT_EQ(parse_failure_class("\xC3\xA9nv").error().message(), "unknown failure class: \xC3\xA9NV");
}

TEST(Classifier, HostileMessagesStayLinearAndSafe) {
  // Ill-formed UTF-8, NULs and a long run that almost matches: answered, not crashed.
  std::string message(1 << 20, 'a');
  // 0xFF cannot occur in well-formed UTF-8. The bad bytes fall on multiples of 97, and 500 is not
  // one of them, so the NUL below is an extra defect and overwrites none of them.
  for (std::size_t i = 0; i < message.size(); i += 97) message[i] = static_cast<char>(0xFF);
  message[500] = '\0';
  // The first half of the "content-type ... not" pattern, placed after a megabyte of text. Without
  // "not" there is no match; adding it below completes one.
  message += " content-type";
  EXPECT_EQ(classify_failure(failed(std::nullopt, message)).reason, "unknown error");
  message += " not";
  EXPECT_EQ(classify_failure(failed(std::nullopt, message)).reason, "stream probe rejected");
  EXPECT_EQ(classify_failure(failed(INT64_MIN, "")).reason, "unknown error");
  // There is no upper bound on statuses that count as server errors, as the 600 row shows too. The
  // negative extreme gives no HTTP reason.
  EXPECT_EQ(classify_failure(failed(INT64_MAX, "")).reason, "http 9223372036854775807");
}

// Runs in a process of its own under ctest, so this really is the first use of the patterns.
TEST(Classifier, EightThreadsMakeTheFirstCallTogether) {
  // Serves as a starting gate: each thread adds one and spins until the count is 8, so the
  // classify calls begin close together.
  std::atomic<int> ready{0};
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // reallocate under them.
  std::vector<std::string> reasons(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 8) {
      }
      reasons[i] = classify_failure(failed(std::nullopt, "found 0 matches.")).reason;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : reasons) EXPECT_EQ(r, "0 matches");
  // Both calls must return the same object, so the pattern set is shared and not rebuilt per call.
  EXPECT_EQ(&patterns(), &patterns());
  EXPECT_EQ(patterns().structural.size(), 6u);
  EXPECT_EQ(patterns().transient.size(), 2u);
  EXPECT_EQ(patterns().probe_rejected.size(), 3u);
}

}  // namespace
}  // namespace zelvik::health
