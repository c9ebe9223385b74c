/*
 * Sorts a failed check into one of four failure classes, with a short reason and the retry and
 * blame flags that follow from the class. classify_failure tries its rules in a fixed order and
 * the first hit decides: check status, environment blocks, stage, HTTP status, then regular
 * expressions run over the error message and stage. The expressions sit in one shared Patterns
 * object that classification just reads. A failure that fits no rule counts as transient.
 */
#include "zelvik/health/classifier.hpp"

#include <re2/re2.h>

#include <array>

#include "detail.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::health {
namespace {

// Order must match the enumerators of FailureClass: to_string indexes this array by the enum value
// and parse_failure_class casts an index back.
constexpr std::array<std::string_view, 4> kClassNames = {"STRUCTURAL", "UPSTREAM_TRANSIENT",
                                                         "PROBE_REJECTED", "ENV_BLOCK"};

using detail::ascii_upper;

std::unique_ptr<re2::RE2> compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  return std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

bool matches(const re2::RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

Classification classified(FailureClass c, std::string reason) {
  Classification out;
  out.failure_class = c;
  out.reason = std::move(reason);
  // The flags overlap on PROBE_REJECTED, which is retried and also held against the resolver.
  // UPSTREAM_TRANSIENT gets 2 attempts without blame, STRUCTURAL 1 attempt with blame, ENV_BLOCK 1
  // attempt without blame.
  const bool retryable = c == FailureClass::UpstreamTransient || c == FailureClass::ProbeRejected;
  out.attempts = retryable ? 2 : 1;
  out.retryable = retryable;
  out.resolver_fault = c == FailureClass::Structural || c == FailureClass::ProbeRejected;
  return out;
}

}  // namespace

std::string_view to_string(FailureClass value) noexcept {
  return kClassNames[static_cast<std::size_t>(value)];
}

Result<FailureClass> parse_failure_class(std::string_view text) {
  std::string upper = ascii_upper(text);
  for (std::size_t i = 0; i < kClassNames.size(); ++i) {
    if (upper == kClassNames[i]) return static_cast<FailureClass>(i);
  }
  return HealthError::invalid("unknown failure class: " + upper);
}

Patterns::Patterns() {
  // The first matching row gives the reason, so order matters when a text fits two. The \b before
  // 0 keeps "10 matches" from reading as "0 matches".
  static constexpr std::pair<std::string_view, std::string_view> kStructural[] = {
      {"(?i)returned no stream urls?", "returned no stream URL"},
      {"(?i)\\b0 matches\\b", "0 matches"},
      {"(?i)\\b0 episodes\\b", "0 episodes"},
      {"(?i)\\bparse (?:error|failure)\\b|failed to parse|could not parse|invalid json|unexpected token",
       "parse error"},
      {"(?i)missing (?:key|selector|field|entry)", "missing key"},
      {"(?i)decrypt|wasm|webcrypto|crypto failure", "decrypt failure"},
  };
  static constexpr std::string_view kTransient[] = {
      "(?i)timeout|timed out|etimedout|econnreset|eai_again|und_err_|socket hang up",
      "(?i)temporarily unavailable|service unavailable|bad gateway|gateway timeout",
  };
  static constexpr std::string_view kProbeRejected[] = {
      "(?i)invalid hls|invalid playlist|invalid manifest|not (?:a )?(?:valid )?hls",
      "(?i)non-media content-type|unexpected content-type|content-type .*not",
      "(?i)decoy_still_image",
  };
  for (const auto& [pattern, reason] : kStructural) structural.push_back({compile(pattern), reason});
  for (std::string_view p : kTransient) transient.push_back(compile(p));
  for (std::string_view p : kProbeRejected) probe_rejected.push_back(compile(p));
}

// Defaulted here because deleting the compiled expressions needs the complete RE2 type.
Patterns::~Patterns() = default;

std::optional<std::string_view> Patterns::structural_reason(std::string_view text) const {
  for (const auto& entry : structural) {
    if (matches(*entry.re, text)) return entry.reason;
  }
  return std::nullopt;
}

bool Patterns::is_transient(std::string_view text) const {
  for (const auto& re : transient) {
    if (matches(*re, text)) return true;
  }
  return false;
}

bool Patterns::is_probe_rejected(std::string_view text) const {
  for (const auto& re : probe_rejected) {
    if (matches(*re, text)) return true;
  }
  return false;
}

const Patterns& patterns() {
  // A function-local static is built on first use, once even when threads race to it; later calls
  // skip the compilation.
  static const Patterns shared;
  return shared;
}

Classification classify_failure(const ClassifyInput& input) {
  const std::string status = ascii_upper(input.status.value_or(std::string_view{}));
  // These statuses are no failures, so they leave before the message or HTTP status is looked at.
  if (status == "NO_LIVE_STREAMS" || status == "UNSUPPORTED" || status == "PASS") {
    Classification ok;
    ok.reason = "ok";
    return ok;
  }
  const Patterns& shared = patterns();

  if (input.cloud_blocked) return classified(FailureClass::EnvBlock, "cloud blocked");
  // A PASS from the LAN shows that the resolver works, so the failure is put down to the cloud
  // node's surroundings.
  if (input.node_id && (*input.node_id == "sgp-cloud" || *input.node_id == "cloud-linux") &&
      ascii_upper(input.lan_status.value_or(std::string_view{})) == "PASS") {
    return classified(FailureClass::EnvBlock, "cloud blocked (lan pass)");
  }
  const std::string stage = support::ascii_lower(input.stage);
  // Decided by stage alone, so a 404 met in the origin precheck is transient, not structural.
  if (stage == "origin_precheck") {
    return classified(FailureClass::UpstreamTransient, "origin precheck failed");
  }

  std::string message;
  message.reserve(input.error_message.size() + 1 + input.stage.size());
  // The stage is joined on, so the patterns and the curl test below can match in either text.
  message.append(input.error_message).append(" ").append(input.stage);

  const std::optional<std::int64_t> http = input.http_status;
  if (http == 403) {
    // Tested before the stage: a 403 whose message names curl is structural even when the probe
    // reported it.
    if (support::ascii_lower(message).find("curl") != std::string::npos) {
      return classified(FailureClass::Structural, "http 403 after curl fallback");
    }
    if (stage == "probe") return classified(FailureClass::ProbeRejected, "http 403 from stream probe");
    return classified(FailureClass::Structural, "http 403");
  }
  if (http == 404 || http == 410) {
    const std::string code = "http " + std::to_string(*http);
    if (stage == "probe") return classified(FailureClass::ProbeRejected, code + " from stream probe");
    return classified(FailureClass::Structural, code);
  }
  // Runs ahead of the retryable HTTP codes: a 503 with "failed to parse" becomes STRUCTURAL with
  // reason "parse error" and gets one attempt.
  if (auto reason = shared.structural_reason(message)) {
    return classified(FailureClass::Structural, std::string(*reason));
  }
  if (http && (*http == 408 || *http == 429 || *http >= 500)) {
    return classified(FailureClass::UpstreamTransient, "http " + std::to_string(*http));
  }
  // Transient wording wins over rejection wording: "timeout, invalid playlist" yields
  // UPSTREAM_TRANSIENT.
  if (shared.is_transient(message)) return classified(FailureClass::UpstreamTransient, "upstream transient");
  if (shared.is_probe_rejected(message)) return classified(FailureClass::ProbeRejected, "stream probe rejected");
  return classified(FailureClass::UpstreamTransient, "unknown error");
}

}  // namespace zelvik::health
