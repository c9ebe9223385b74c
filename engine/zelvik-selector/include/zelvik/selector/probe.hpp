// The plain records that stream selection passes around, and the playlist reading that turns a
// candidate's URL into the URL whose bytes are timed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvik/proxy/proxy.hpp"

namespace zelvik_selector {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The kind of proxy session a proxied candidate registers.
using SessionKind = zelvik::proxy::SessionKind;

struct ProxySpec {
  std::optional<std::string> decoder_id;
  // Decoder parameters as serialised JSON.
  std::string params = "{}";
  SessionKind kind = SessionKind::Hls;

  friend bool operator==(const ProxySpec&, const ProxySpec&) = default;
};

struct StreamVariant {
  std::string source_id;
  std::string url;
  HeaderPairs headers;  // sent by every probe of this candidate, in this order
  std::optional<ProxySpec> proxy;
  std::optional<std::uint32_t> height;
  std::optional<std::uint64_t> declared_bandwidth_bps;
  // Lower is preferred.
  std::uint32_t priority_rank = 0;

  friend bool operator==(const StreamVariant&, const StreamVariant&) = default;
};

// What a probe captured on the way, for seeding the proxy's warm cache.
struct Prefetch {
  std::optional<std::string> master_upstream_url;
  std::optional<std::string> master_playlist;
  std::optional<std::string> master_local_key;
  std::optional<std::string> media_upstream_url;
  std::optional<std::string> media_playlist;
  std::optional<std::string> media_local_key;
  std::optional<std::string> segment_upstream_url;
  std::optional<std::string> segment_local_key;
  std::optional<std::string> segment_bytes;

  friend bool operator==(const Prefetch&, const Prefetch&) = default;
};

// One measurement of one candidate.
struct ThroughputSample {
  StreamVariant variant;
  // The URL that was timed, or the one the probe had reached when it failed.
  std::string key_url;
  std::optional<std::string> error;
  Prefetch prefetch;
  std::chrono::nanoseconds elapsed{0};
  std::optional<std::chrono::nanoseconds> ttfb;
  std::uint64_t bytes = 0;
  std::uint16_t status = 0;

  // No error, some bytes and a 2xx status.
  bool is_alive() const noexcept {
    return !error.has_value() && bytes > 0 && status >= 200 && status <= 299;
  }
};

class ProbeError {
 public:
  enum class Kind : std::uint8_t { Cancelled, Network, Blocked, TooLarge };

  static ProbeError cancelled() { return {Kind::Cancelled, {}, 0}; }
  static ProbeError network(std::string text) { return {Kind::Network, std::move(text), 0}; }
  static ProbeError blocked(std::string text) { return {Kind::Blocked, std::move(text), 0}; }
  static ProbeError too_large(std::uint64_t limit) { return {Kind::TooLarge, {}, limit}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::uint64_t limit() const noexcept { return limit_; }
  // "probe cancelled", "network error: ...", "blocked upstream URL: ...",
  // "response body exceeds max_response_bytes=N".
  std::string message() const;

  friend bool operator==(const ProbeError&, const ProbeError&) = default;

 private:
  ProbeError(Kind kind, std::string detail, std::uint64_t limit)
      : kind_(kind), detail_(std::move(detail)), limit_(limit) {}

  Kind kind_;
  std::string detail_;
  std::uint64_t limit_;
};

// The URL layer's serialisation of an absolute URL; nothing for anything else. Upstream URLs
// recorded by the probes all pass through here or through the same serialiser.
std::optional<std::string> canonical_url(std::string_view text);

// `reference` resolved against `base`, serialised; the reference unchanged when the base is not
// an absolute URL or the reference cannot be resolved against it.
std::string resolve_against(std::string_view base, std::string_view reference);

// The rendition of a master playlist that suits `declared_height`: the tallest one not above it,
// else the tallest of all. The URI as written.
std::optional<std::string> choose_rendition_uri(std::string_view master,
                                                std::optional<std::uint32_t> declared_height);
// The digits after the first lower-case "x" that follows "RESOLUTION=".
std::optional<std::uint32_t> parse_resolution_height(std::string_view tag_line);
// The first media template of a DASH manifest with the first segment's values filled in.
std::optional<std::string> parse_mpd_media_target(std::string_view manifest);
// The first line that is neither empty nor a tag or comment.
std::optional<std::string> first_media_uri(std::string_view playlist);
// The sum of the "#EXTINF:" durations that read as numbers; nothing when none does.
std::optional<double> playlist_duration_seconds(std::string_view playlist);

}  // namespace zelvik_selector
