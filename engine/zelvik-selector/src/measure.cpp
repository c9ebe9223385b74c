/*
 * Times one candidate and turns the result into a ThroughputSample. measure_variant notes the
 * start and branches: a direct variant resolves its target upstream and reads it there, while a
 * proxied one waits for its host's permit, gets a session and walks the proxy's playlists to the
 * first segment. Both time their read with read_capped, and sample_from_stream or a failure helper
 * builds the sample. A ProbeError becomes a sample with its error text set, so the caller gets a
 * sample either way. The prefetch gathers what was fetched on the way, and a cancelled probe
 * discards it.
 */
#include "measure.hpp"

#include "zelvik/support/text.hpp"

namespace zelvik_selector {

namespace support = zelvik::support;
namespace zproxy = zelvik::proxy;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kLocalTextCap = 16 * 1024 * 1024;

bool is_2xx(unsigned status) { return status >= 200 && status <= 299; }

std::chrono::nanoseconds since(Clock::time_point t) { return Clock::now() - t; }

// Bytes stay 0 and ttfb stays empty, so a read that broke off leaves no partial count in the
// sample. A status of 0 means that no HTTP status is known.
ThroughputSample failed_sample(const StreamVariant& variant, std::string key_url,
                               std::string error, Prefetch prefetch, Clock::time_point started,
                               std::uint16_t status = 0) {
  ThroughputSample s;
  s.variant = variant;
  s.key_url = std::move(key_url);
  s.error = std::move(error);
  s.prefetch = std::move(prefetch);
  s.elapsed = since(started);
  s.status = status;
  return s;
}

// Reads up to the cap from an open response; `Response` is UpstreamStream or LocalResponse.
template <class Response>
asio::awaitable<std::variant<StreamReadout, ProbeError>> read_capped(
    Response& response, std::size_t byte_cap, Clock::time_point t0,
    const CancellationToken& token) {
  StreamReadout out;
  out.status = response.status;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    auto got = co_await response.read_some(chunk.data(), chunk.size(), token);
    if (auto* error = std::get_if<ProbeError>(&got)) co_return std::move(*error);
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) break;
    if (!out.ttfb) out.ttfb = since(t0);
    // The count takes in whole reads while the body is cut at the cap: with a cap of 100000 and
    // two full reads of 65536, bytes is 131072 and the body holds 100000.
    out.bytes += n;
    if (out.body.size() < byte_cap) out.body.append(chunk.data(), std::min(byte_cap - out.body.size(), n));
    // A body of exactly the cap's length also counts as incomplete, because the loop stops before
    // it has seen the end. With a cap of 0 the first data read ends the loop and nothing is
    // stored.
    if (out.bytes >= byte_cap) {
      out.complete = false;
      break;
    }
  }
  co_return out;
}

}  // namespace

// The largest count read_capped can report: one byte short of the cap, then a full chunk. A cap of
// 100000 gives 99999 + 65536 = 165535; caps of 0 and 1 both give 65536.
std::uint64_t max_counted_bytes(std::size_t byte_cap) noexcept {
  return (byte_cap == 0 ? 0 : byte_cap - 1) + kReadChunk;
}

ThroughputSample sample_from_stream(const StreamVariant& variant, std::string key_url,
                                    const StreamReadout& readout, Prefetch prefetch,
                                    Clock::time_point started) {
  ThroughputSample s;
  s.variant = variant;
  s.key_url = std::move(key_url);
  s.prefetch = std::move(prefetch);
  // Runs from the start of the whole probe, so resolving the target and any wait for the host lock
  // are included; ttfb covers only the timed read, from its opening to the first data.
  s.elapsed = since(started);
  if (is_2xx(readout.status)) {
    s.bytes = readout.bytes;
  } else {
    s.error = "HTTP " + std::to_string(readout.status);
  }
  s.ttfb = readout.ttfb;
  s.status = readout.status;
  return s;
}

ThroughputSample cancelled_sample(const StreamVariant& variant, std::string key_url,
                                  Clock::time_point started) {
  return failed_sample(variant, std::move(key_url), "cancelled", Prefetch{}, started);
}

asio::awaitable<std::variant<StreamReadout, ProbeError>> stream_upstream(
    const ProbeContext& ctx, std::string target, HeaderPairs headers, std::size_t byte_cap,
    CancellationToken token) {
  const auto t0 = Clock::now();
  // Range ends are inclusive: a cap of 100 asks for bytes=0-99, and a cap of 0 still asks for one
  // byte. A server may ignore the range, so read_capped enforces the cap as well.
  std::string range = "bytes=0-" + std::to_string(byte_cap == 0 ? 0 : byte_cap - 1);
  auto opened = co_await open_upstream(ctx, std::move(target), std::move(headers),
                                       std::move(range), token);
  if (auto* error = std::get_if<ProbeError>(&opened)) co_return std::move(*error);
  // The stream, and with it the per-host permit, goes when this returns.
  co_return co_await read_capped(std::get<UpstreamStream>(opened), byte_cap, t0, token);
}

asio::awaitable<std::variant<StreamReadout, ProbeError>> stream_local(const ProbeContext& ctx,
                                                                      std::string url,
                                                                      std::size_t byte_cap,
                                                                      CancellationToken token) {
  auto checked = ctx.assert_proxy_origin(url);
  if (auto* error = std::get_if<ProbeError>(&checked)) co_return std::move(*error);
  const auto t0 = Clock::now();
  auto opened = co_await ctx.local_get(std::get<support::Url>(checked), token);
  if (auto* error = std::get_if<ProbeError>(&opened)) co_return std::move(*error);
  co_return co_await read_capped(std::get<LocalResponse>(opened), byte_cap, t0, token);
}

// Returns the text with whatever status came; the caller must check for 2xx. Text that is not
// valid UTF-8 is converted lossily rather than refused.
asio::awaitable<std::variant<std::pair<std::uint16_t, std::string>, ProbeError>> fetch_local_text(
    const ProbeContext& ctx, std::string url, CancellationToken token) {
  auto checked = ctx.assert_proxy_origin(url);
  if (auto* error = std::get_if<ProbeError>(&checked)) co_return std::move(*error);
  auto opened = co_await ctx.local_get(std::get<support::Url>(checked), token);
  if (auto* error = std::get_if<ProbeError>(&opened)) co_return std::move(*error);
  auto& response = std::get<LocalResponse>(opened);
  std::string body;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    auto got = co_await response.read_some(chunk.data(), chunk.size(), token);
    if (auto* error = std::get_if<ProbeError>(&got)) co_return std::move(*error);
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) break;
    if (body.size() + n > kLocalTextCap) co_return ProbeError::too_large(kLocalTextCap);
    body.append(chunk.data(), n);
  }
  co_return std::pair{response.status, support::utf8_lossy(body)};
}

namespace {

asio::awaitable<ThroughputSample> measure_direct(ProbeContext& ctx, const StreamVariant& variant,
                                                 CancellationToken token, std::size_t byte_cap,
                                                 std::optional<std::string> known_target,
                                                 Clock::time_point started,
                                                 const ProbeWatch* watch) {
  Prefetch prefetch;
  std::string target;
  // A known target skips the resolving, so the prefetch stays empty; an empty string counts as
  // unknown.
  if (known_target && !known_target->empty()) {
    target = std::move(*known_target);
  } else {
    auto resolved = co_await resolve_probe_target_direct(ctx, variant.url, variant.headers,
                                                         variant.height, token, prefetch, 0);
    if (auto* error = std::get_if<ProbeError>(&resolved)) {
      if (error->kind() == ProbeError::Kind::Cancelled)
        co_return cancelled_sample(variant, variant.url, started);
      // Resolving failed for a reason other than cancellation, so the variant's own URL is timed
      // instead. Whatever the resolver put in the prefetch is kept.
      target = variant.url;
    } else {
      target = std::get<std::string>(std::move(resolved));
    }
  }
  if (watch && watch->timed_read) watch->timed_read(target);
  auto read = co_await stream_upstream(ctx, target, variant.headers, byte_cap, token);
  if (auto* error = std::get_if<ProbeError>(&read)) {
    if (error->kind() == ProbeError::Kind::Cancelled)
      co_return cancelled_sample(variant, std::move(target), started);
    co_return failed_sample(variant, std::move(target), error->message(), std::move(prefetch),
                            started);
  }
  co_return sample_from_stream(variant, std::move(target), std::get<StreamReadout>(read),
                               std::move(prefetch), started);
}

std::string http_status_text(unsigned status) { return "HTTP " + std::to_string(status); }

// The local URL of the first segment, filling the prefetch on the way.
asio::awaitable<std::variant<std::string, ProbeError>> resolve_probe_target_proxied(
    const ProbeContext& ctx, const StreamVariant& variant, const zproxy::SessionInfo& session,
    const CancellationToken& token, Prefetch& prefetch) {
  // Fields are filled as the steps succeed, so a failure further on still leaves the caller the
  // earlier ones. The key has the path form that proxy_path_key gives for a local URL.
  prefetch.master_upstream_url = canonical_url(variant.url);
  prefetch.master_local_key = "/s/" + session.session_id + "/master.m3u8";
  auto master = co_await fetch_local_text(ctx, session.local_url, token);
  if (auto* error = std::get_if<ProbeError>(&master)) co_return std::move(*error);
  auto& [status, text] = std::get<std::pair<std::uint16_t, std::string>>(master);
  if (!is_2xx(status)) co_return ProbeError::network(http_status_text(status));
  prefetch.master_playlist = text;

  std::string media_text;
  std::string media_url;
  // Without a rendition tag the entry is itself the media playlist, and one text serves as both.
  if (text.find("#EXT-X-STREAM-INF") != std::string::npos) {
    auto rendition = choose_rendition_uri(text, variant.height);
    if (!rendition) co_return ProbeError::network("no rendition in master playlist");
    // The URI is used as written, so it has to be an absolute URL on the proxy's origin;
    // fetch_local_text blocks others.
    auto media = co_await fetch_local_text(ctx, *rendition, token);
    if (auto* error = std::get_if<ProbeError>(&media)) co_return std::move(*error);
    auto& [media_status, body] = std::get<std::pair<std::uint16_t, std::string>>(media);
    if (!is_2xx(media_status)) co_return ProbeError::network(http_status_text(media_status));
    media_text = std::move(body);
    media_url = std::move(*rendition);
  } else {
    media_text = text;
    media_url = session.local_url;
  }
  prefetch.media_playlist = media_text;
  prefetch.media_upstream_url = upstream_from_proxy_url(media_url);
  // Without a readable u value in the media URL, the variant's own URL stands in. The segment
  // below gets no such fallback, and its upstream URL may stay empty.
  if (!prefetch.media_upstream_url) prefetch.media_upstream_url = prefetch.master_upstream_url;
  prefetch.media_local_key = proxy_path_key(media_url);

  auto segment = first_media_uri(media_text);
  if (!segment) co_return ProbeError::network("no segment in media playlist");
  prefetch.segment_upstream_url = upstream_from_proxy_url(*segment);
  prefetch.segment_local_key = proxy_path_key(*segment);
  co_return std::move(*segment);
}

// Scheme and port are left out, so ports 80 and 8080 of one host share a lock. A URL that does not
// parse or has no host is its own key, and only probes of that same URL wait for each other.
std::string lock_key(const std::string& url) {
  auto parsed = support::Url::parse(url);
  const auto* u = std::get_if<support::Url>(&parsed);
  if (!u || !u->has_host()) return url;
  return support::ascii_lower(u->hostname());
}

asio::awaitable<ThroughputSample> measure_proxied(ProbeContext& ctx, const StreamVariant& variant,
                                                  CancellationToken token, std::size_t byte_cap,
                                                  Clock::time_point started,
                                                  const ProbeWatch* watch) {
  // Proxied probes of one host run one at a time, from session set-up to the segment read.
  auto lock = ctx.host_lock(lock_key(variant.url));
  auto guard = co_await lock->acquire(token);
  if (!guard) co_return cancelled_sample(variant, variant.url, started);

  auto ensured = ctx.ensure_session(variant);
  if (auto* error = std::get_if<ProbeError>(&ensured))
    co_return failed_sample(variant, variant.url, error->message(), Prefetch{}, started);
  const auto& session = std::get<zproxy::SessionInfo>(ensured);

  Prefetch prefetch;
  auto target = co_await resolve_probe_target_proxied(ctx, variant, session, token, prefetch);
  if (auto* error = std::get_if<ProbeError>(&target)) {
    if (error->kind() == ProbeError::Kind::Cancelled)
      co_return cancelled_sample(variant, session.local_url, started);
    // The entry itself tells whether the session failed upstream.
    auto entry = co_await stream_local(ctx, session.local_url, 0, token);
    // The cap of 0 stops the second read of the entry at the first data, as just the status
    // matters. If that read fails, the status stays 0 and the first error's text is kept.
    const std::uint16_t status =
        std::holds_alternative<StreamReadout>(entry) ? std::get<StreamReadout>(entry).status : 0;
    // An entry answering 502 gives "HTTP 502"; one answering 200 keeps the resolver's message,
    // such as "no segment in media playlist", and the sample still is not alive because its error
    // is set.
    std::string message =
        status != 0 && !is_2xx(status) ? http_status_text(status) : error->message();
    co_return failed_sample(variant, session.local_url, std::move(message), std::move(prefetch),
                            started, status);
  }
  std::string segment_url = std::get<std::string>(std::move(target));
  if (watch && watch->timed_read) watch->timed_read(segment_url);
  auto read = co_await stream_local(ctx, segment_url, byte_cap, token);
  if (auto* error = std::get_if<ProbeError>(&read)) {
    if (error->kind() == ProbeError::Kind::Cancelled)
      co_return cancelled_sample(variant, std::move(segment_url), started);
    co_return failed_sample(variant, std::move(segment_url), error->message(),
                            std::move(prefetch), started);
  }
  // Complete means the end came below the cap, so the body then holds every byte of the segment.
  auto& readout = std::get<StreamReadout>(read);
  // Only a whole segment is worth seeding.
  if (is_2xx(readout.status) && readout.complete) prefetch.segment_bytes = readout.body;
  co_return sample_from_stream(variant, std::move(segment_url), readout, std::move(prefetch),
                               started);
}

}  // namespace

// The variant and token are held by value, so they last across suspensions, but ctx and watch must
// stay alive until the coroutine finishes. Watch may be null, and either of its callbacks may be
// empty. A known target is used for direct variants only.
asio::awaitable<ThroughputSample> measure_variant(ProbeContext& ctx, StreamVariant variant,
                                                  CancellationToken token, std::size_t byte_cap,
                                                  std::optional<std::string> known_target,
                                                  const ProbeWatch* watch) {
  const auto started = Clock::now();
  if (watch && watch->started) watch->started(started);
  if (variant.proxy)
    co_return co_await measure_proxied(ctx, variant, std::move(token), byte_cap, started, watch);
  co_return co_await measure_direct(ctx, variant, std::move(token), byte_cap,
                                    std::move(known_target), started, watch);
}

}  // namespace zelvik_selector
