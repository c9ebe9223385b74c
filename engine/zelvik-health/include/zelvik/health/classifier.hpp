// Failure classifier: one failed probe of a resolver to a failure class and a short reason.
// The expressions are compiled once per process, on the first call that needs them; every
// call may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvik/health/error.hpp"

namespace re2 {
class RE2;
}

namespace zelvik::health {

enum class FailureClass : std::uint8_t {
  Structural,         // the resolver's own extraction is broken
  UpstreamTransient,  // the upstream site failed for a while
  ProbeRejected,      // a stream came out but the stream probe refused it
  EnvBlock,           // the probing environment was blocked
};

// "STRUCTURAL", "UPSTREAM_TRANSIENT", "PROBE_REJECTED", "ENV_BLOCK".
std::string_view to_string(FailureClass value) noexcept;
// ASCII upper-cased (nothing trimmed), then one of the four names; otherwise Invalid
// "unknown failure class: " + the upper-cased text.
Result<FailureClass> parse_failure_class(std::string_view text);

// What the caller knows of one failed probe; borrowed for the call.
struct ClassifyInput {
  std::optional<std::int64_t> http_status;
  std::string_view error_message;
  std::string_view stage;
  std::optional<std::string_view> status;  // absent counts as empty
  std::optional<std::string_view> node_id;
  std::optional<std::string_view> lan_status;  // absent counts as empty
  bool cloud_blocked = false;
};

struct Classification {
  std::optional<FailureClass> failure_class;  // absent when the status is not a failure
  std::string reason;
  std::uint32_t attempts = 0;  // 0 without a class, 1 STRUCTURAL/ENV_BLOCK, else 2
  bool retryable = false;      // UPSTREAM_TRANSIENT, PROBE_REJECTED
  bool resolver_fault = false;  // STRUCTURAL, PROBE_REJECTED

  friend bool operator==(const Classification&, const Classification&) = default;
};

// The process-wide compiled expressions, case-insensitive, each matching anywhere in the text.
// Word boundaries are ASCII ones: a non-ASCII letter does not join a word.
struct Patterns {
  struct Structural {
    std::unique_ptr<re2::RE2> re;
    std::string_view reason;
  };
  std::vector<Structural> structural;  // six, tried in order
  std::vector<std::unique_ptr<re2::RE2>> transient;       // two
  std::vector<std::unique_ptr<re2::RE2>> probe_rejected;  // three

  Patterns();
  ~Patterns();
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  // The reason of the first structural expression matching `text`, if any.
  std::optional<std::string_view> structural_reason(std::string_view text) const;
  bool is_transient(std::string_view text) const;
  bool is_probe_rejected(std::string_view text) const;
};

// The shared set, built on the first call; concurrent first callers wait for one build.
const Patterns& patterns();

// The first of the classifier's ordered tests that applies decides. Cannot fail.
Classification classify_failure(const ClassifyInput& input);

}  // namespace zelvik::health
