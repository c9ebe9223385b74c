// Small builders of rollup input records for the rollup and report tests.
#pragma once

#include <string>

#include "zelvik/health/rollup.hpp"

namespace zelvik::health::fixture {

inline constexpr std::int64_t kT0 = 1700000000000;  // 2023-11-14T22:13:20.000Z
inline constexpr std::int64_t kMinute = 60000;

// Both time fields come from the same instant, so they agree. A test that needs a check without a
// time has to reset both.
inline RollupCheck check(std::string resolver, std::string node, std::string status, std::int64_t at,
                         std::optional<std::int64_t> latency = std::nullopt) {
  RollupCheck c;
  c.resolver_id = std::move(resolver);
  c.node_id = std::move(node);
  c.status = std::move(status);
  c.checked_ms = at;
  c.checked_at = format_iso_ms(at);
  c.latency_ms = latency;
  c.kind = "wasm";
  c.domain = "vod";
  return c;
}

// Sets the finish time in milliseconds and leaves the text times unset, so run_finished_ms has no
// text to parse.
inline RunSummaryRow run(std::string node, std::int64_t finished, std::string type = "full") {
  RunSummaryRow r;
  r.node_id = std::move(node);
  r.finished_ms = finished;
  r.run_type = std::move(type);
  r.domain = "vod";
  return r;
}

// An empty name makes the node bar show the id instead.
inline ProbeNodeRow node(std::string id, std::string name = "", std::string kind = "") {
  ProbeNodeRow n;
  n.node_id = std::move(id);
  n.display_name = std::move(name);
  n.node_kind = std::move(kind);
  return n;
}

// Recovery passes, reasons and overrides stay at their defaults until a test sets them.
inline LifecycleRow lifecycle(std::string resolver, std::string state) {
  LifecycleRow r;
  r.resolver_id = std::move(resolver);
  r.state = std::move(state);
  return r;
}

}  // namespace zelvik::health::fixture
