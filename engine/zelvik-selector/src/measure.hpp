// One bounded, timed read that stands for a candidate's playback: its first media segment or its
// own file, read directly with a Range or through the proxy the way the player will read it.
// Every outcome is a sample; nothing here fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "context.hpp"

namespace zelvik_selector {

using Clock = std::chrono::steady_clock;

struct StreamReadout {
  std::string body;  // at most the byte cap
  std::optional<std::chrono::nanoseconds> ttfb;
  std::uint64_t bytes = 0;  // every chunk received, the one that reached the cap whole
  std::uint16_t status = 0;
  bool complete = true;  // the body ended before the cap
};

// What a running measurement tells whoever waits for it; both calls come from the probe's strand.
struct ProbeWatch {
  std::function<void(Clock::time_point)> started;       // the instant its elapsed time counts from
  std::function<void(const std::string&)> timed_read;   // the timed read of this key URL begins
};

// The most bytes a timed read with this cap counts: the chunk that reaches the cap counts whole.
std::uint64_t max_counted_bytes(std::size_t byte_cap) noexcept;

asio::awaitable<ThroughputSample> measure_variant(ProbeContext& ctx, StreamVariant variant,
                                                  CancellationToken token, std::size_t byte_cap,
                                                  std::optional<std::string> known_target,
                                                  const ProbeWatch* watch = nullptr);

asio::awaitable<std::variant<StreamReadout, ProbeError>> stream_upstream(
    const ProbeContext& ctx, std::string target, HeaderPairs headers, std::size_t byte_cap,
    CancellationToken token);
asio::awaitable<std::variant<StreamReadout, ProbeError>> stream_local(const ProbeContext& ctx,
                                                                      std::string url,
                                                                      std::size_t byte_cap,
                                                                      CancellationToken token);
asio::awaitable<std::variant<std::pair<std::uint16_t, std::string>, ProbeError>> fetch_local_text(
    const ProbeContext& ctx, std::string url, CancellationToken token);

ThroughputSample sample_from_stream(const StreamVariant& variant, std::string key_url,
                                    const StreamReadout& readout, Prefetch prefetch,
                                    Clock::time_point started);
ThroughputSample cancelled_sample(const StreamVariant& variant, std::string key_url,
                                  Clock::time_point started);

}  // namespace zelvik_selector
