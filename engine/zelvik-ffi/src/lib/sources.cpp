// Source listing and the steps that resolve and invoke share.
#include "sources.hpp"

#include <unistd.h>

#include <atomic>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "call_frame.hpp"
#include "calls.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ffi {
namespace {

// The order in which a listing presents the domains. find_source has its own order, which depends
// on the media type.
constexpr const char* kDomains[] = {"vod", "sports"};

// Shared by all threads of the process; it advances only when a seed is made without the random
// source.
std::atomic<std::uint64_t> g_entropy_counter{0};

Json listed_entry(const std::string& id, const char* domain, const ota::ResolverEntry& entry) {
  return Json{{"id", id},
              {"domain", domain},
              {"kind", entry.kind},
              {"runtime", entry.runtime},
              {"version", entry.version},
              {"displayName", entry.display_name},
              {"description", entry.description},
              {"mediaTypes", entry.media_types},
              {"priority", entry.priority},
              {"enabled", entry.enabled},
              {"requiredDecoder", entry.required_decoder ? Json(*entry.required_decoder) : Json(nullptr)}};
}

// An exact match. The grouping of "live" and "sport" with "sports" in find_source does not apply
// here.
bool lists_media_type(const ota::ResolverEntry& entry, std::string_view media_type) {
  for (const auto& listed : entry.media_types) {
    if (listed == media_type) return true;
  }
  return false;
}

// Only the type of unit matters. A clock set before the epoch gives 0, where the cast would
// otherwise wrap to a huge number.
std::uint64_t since_epoch(std::chrono::system_clock::time_point now, auto unit) {
  const auto elapsed = now.time_since_epoch();
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<decltype(unit)>(elapsed).count());
}

// Lowest byte first: 0x0102 is stored as 02 01 and six zero bytes. The caller must keep at + 8
// within 32.
void put_le64(std::array<std::uint8_t, 32>& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Fills in only missing members. One that is present stays as it is, even when it is null.
void enrich_host_params(Json& params) {
  if (!params.is_object()) return;
  const auto now = std::chrono::system_clock::now();
  const std::uint64_t now_ms = since_epoch(now, std::chrono::milliseconds{});
  if (!params.contains("nowMs")) params["nowMs"] = now_ms;
  // Whole seconds, taken from the clock and not from a "nowMs" the caller gave: 1700000000999 ms
  // gives 1700000000 + 105 = 1700000105.
  if (!params.contains("timestampOverride")) params["timestampOverride"] = now_ms / 1000 + 105;
  if (!params.contains("entropySeed")) params["entropySeed"] = entropy_seed_hex();
}

std::string entropy_seed_hex(const char* random_source) {
  std::array<std::uint8_t, 32> bytes{};
  bool filled = false;
  if (std::FILE* file = std::fopen(random_source, "rb")) {
    // A short read counts as a failure, just like a source that cannot be opened.
    filled = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
  }
  if (!filled) {
    const std::uint64_t t = since_epoch(std::chrono::system_clock::now(), std::chrono::nanoseconds{});
    const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
    const std::uint64_t count = g_entropy_counter.fetch_add(1);
    // For equal time and process id, different counts give different words, because multiplying by
    // an odd constant modulo 2^64 never maps two counts to one value. Two calls within one clock
    // tick therefore still differ.
    put_le64(bytes, 0, t ^ (pid << 32) ^ (count * 0x9E3779B97F4A7C15ull));
    put_le64(bytes, 8, t);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : bytes) {
    // High half first, so 0xAF becomes "af" and 32 bytes give 64 digits.
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

std::variant<Json, CallError> parse_guest_output(std::string_view bytes) {
  std::optional<Json> value;
  // The encoding is checked before parsing; either failure gives the same error text.
  if (support::is_valid_utf8(bytes)) value = support::parse_json(bytes);
  if (!value) return fail("resolver returned invalid JSON");
  return std::move(*value);
}

std::variant<std::string, CallError> extract_stream_url(const Json& output) {
  // The order is the precedence, and an empty member is passed over: {"url":"","src":"x"} gives
  // "x".
  for (const char* key : {"url", "streamUrl", "src"}) {
    if (auto url = non_empty_string(output, key)) return std::string(*url);
  }
  return fail("resolver output missing stream url");
}

std::optional<std::string> guest_proxy_decoder(const Json& output,
                                               const std::optional<std::string>& required_decoder) {
  if (const Json* proxy = member(output, "proxy")) {
    // An empty id counts as none and falls through to the entry's required decoder.
    if (auto id = non_empty_string(*proxy, "decoderId")) return std::string(*id);
  }
  return required_decoder;
}

std::optional<FoundSource> EngineInner::find_source(std::string_view source_id,
                                                    std::optional<std::string_view> media_type) const {
  const bool sports_first = media_type && (*media_type == "live" || *media_type == "sport" || *media_type == "sports");
  const char* order[] = {sports_first ? "sports" : "vod", sports_first ? "vod" : "sports"};
  for (const char* domain : order) {
    auto manifest = store.load_manifest(domain);
    if (!manifest) continue;
    auto it = manifest->resolvers.find(std::string(source_id));
    if (it == manifest->resolvers.end()) continue;
    // Copied while the iterator still points into an intact manifest, which the next line moves
    // away.
    ota::ResolverEntry entry = it->second;
    return FoundSource{domain, std::move(*manifest), std::move(entry)};
  }
  return std::nullopt;
}

Outcome list_sources_call(const char* request) {
  // A null request means no filters here, whereas parse_request would refuse it.
  const char* effective = request == nullptr ? "{}" : request;
  return with_request(effective, [](EngineInner& engine, const Json& filters) -> Outcome {
    const auto kind = string_member(filters, "kind");
    const auto media_type = string_member(filters, "mediaType");
    Json sources = Json::array();
    for (const char* domain : kDomains) {
      auto manifest = engine.store.load_manifest(domain);
      // A domain that does not load adds nothing, so if neither loads the reply is an empty list
      // and not an error.
      if (!manifest) continue;
      for (const auto& [id, entry] : manifest->resolvers) {
        // Both filters must match when both are given. Disabled sources are listed too, and an id
        // present in both domains appears twice, told apart by "domain".
        if (kind && entry.kind != *kind) continue;
        if (media_type && !lists_media_type(entry, *media_type)) continue;
        sources.push_back(listed_entry(id, domain, entry));
      }
    }
    return Json{{"sources", std::move(sources)}};
  });
}

}  // namespace zelvik::ffi
