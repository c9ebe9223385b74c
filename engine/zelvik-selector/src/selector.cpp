/*
 * Words the selection errors and builds the answers used when no measured winner exists.
 */
#include "zelvik/selector/selector.hpp"

namespace zelvik_selector {

std::string SelectorError::message() const {
  switch (kind_) {
    case Kind::Cancelled: return "stream selection cancelled";
    case Kind::NoVariants: return "no stream variants to select from";
    case Kind::Session: return "no proxy session for the fallback variant: " + detail_;
  }
  return {};
}

SelectionOutcome degraded_outcome(const StreamVariant& variant) {
  SelectionOutcome out;
  out.variant = variant;
  out.upstream_url = variant.url;
  out.bytes_per_sec = 0;
  out.degraded = true;
  return out;
}

// Priority decides, not speed: the outer loop walks the variants, so the first with a live sample
// under a key not excluded is returned. Samples are matched by the variant's URL, as key_url may
// differ from it.
std::optional<StreamVariant> fallback_candidate(std::span<const StreamVariant> prioritized,
                                                std::span<const ThroughputSample> samples,
                                                const std::set<std::string>& excluded_keys) {
  for (const StreamVariant& v : prioritized) {
    for (const ThroughputSample& s : samples) {
      if (!s.is_alive() || s.variant.url != v.url) continue;
      if (excluded_keys.contains(s.key_url)) continue;
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace zelvik_selector
