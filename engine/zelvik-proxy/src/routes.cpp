// Request routing: "/s/<session id>/<file>", static bodies first, then the routes of the
// session's kind.
#include <limits>

#include "body_file.hpp"
#include "handlers.hpp"
#include "upstream.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::proxy {
namespace {

// Tab passes, every other control byte and anything above 126 fails, and empty text passes. The
// loop variable is unsigned so that bytes from 128 up compare as large values, not as negative
// ones where char is signed.
bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  return true;
}

// Lets a route name the session kinds it serves; an empty list matches none.
bool kind_in(SessionKind kind, std::initializer_list<SessionKind> kinds) {
  for (auto k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

// The proxy answers only requests addressed to itself: a page that rebinds its own name to
// 127.0.0.1 still sends its name in Host and is refused.
bool host_is_own(const Inner& inner, const std::optional<std::string>& host) {
  // The comparison is exact: a missing Host, another port or "localhost" with the right port all
  // fail.
  return host && *host == "127.0.0.1:" + std::to_string(inner.bound_port);
}

}  // namespace

// Values stay as sent, with no percent-decoding. A piece without '=' is dropped, and a repeated
// name keeps its last value. Splitting at the first '=' leaves base64 padding in the value:
// "u=YQ==&seq=7" gives u as "YQ==" and seq as "7".
QueryMap parse_query(const std::optional<std::string>& query) {
  QueryMap map;
  if (!query) return map;
  std::string_view rest = *query;
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      map[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    // The last piece must leave here: npos + 1 wraps to 0, so remove_prefix would take nothing
    // away and the loop would never end.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return map;
}

// Turns the `u` parameter into the upstream address for playlists, keys and segments. A missing,
// undecodable or unparsable value comes back as an invalid_config error, which callers return
// before fetching anything.
std::variant<support::Url, ProxyError> upstream_from_query(const QueryMap& query) {
  auto it = query.find("u");
  if (it == query.end()) return ProxyError::invalid_config("missing u");
  auto decoded = support::base64_decode(it->second, support::Base64Alphabet::UrlSafe,
                                        support::Base64Padding::None);
  // Unpadded text is tried first; only when that fails is the same value read as padded base64.
  if (!std::holds_alternative<std::string>(decoded)) {
    decoded = support::base64_decode(it->second, support::Base64Alphabet::UrlSafe,
                                     support::Base64Padding::Canonical);
  }
  auto* text = std::get_if<std::string>(&decoded);
  if (text == nullptr || !support::is_valid_utf8(*text)) return ProxyError::invalid_config("u");
  auto parsed = support::Url::parse(*text);
  if (auto* url = std::get_if<support::Url>(&parsed)) return std::move(*url);
  return ProxyError::invalid_config("u");
}

// Gives 0 for a missing, empty, non-numeric or overflowing value, so callers cannot tell these
// from a real 0. One leading '+' is accepted.
std::uint64_t parse_sequence(const QueryMap& query) {
  auto it = query.find("seq");
  if (it == query.end()) return 0;
  std::string_view text = it->second;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. With value 1844674407370955161,
    // digit 5 still fits and gives the 64-bit maximum; digit 6 lowers the limit to
    // 1844674407370955160 and the result is 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// An upstream type that mentions mp4 wins; otherwise the bytes decide, and whatever is not
// recognised counts as MPEG-TS. The views returned point at literals, so they stay valid after the
// bytes are moved away.
std::string_view segment_content_type(std::string_view bytes,
                                      const std::optional<std::string>& content_type) {
  if (content_type && support::ascii_lower(*content_type).find("mp4") != std::string::npos) {
    return "video/mp4";
  }
  // An MP4 box starts with a four-byte size followed by its four-letter type, so the type sits at
  // offset 4 and fewer than 8 bytes cannot show one.
  if (bytes.size() >= 8) {
    const std::string_view box = bytes.substr(4, 4);
    for (std::string_view type : {"ftyp", "styp", "sidx", "moof", "moov", "mdat"}) {
      if (box == type) return "video/mp4";
    }
  }
  return "video/mp2t";
}

asio::awaitable<RouteResult> handle_key(RequestCtx ctx, std::shared_ptr<Session> session,
                                        QueryMap query, std::string path_key) {
  auto upstream = upstream_from_query(query);
  if (auto* error = std::get_if<ProxyError>(&upstream)) co_return std::move(*error);
  const auto& url = std::get<support::Url>(upstream);
  // Looked up under both the upstream address and the proxy's own path with its query. A hit is
  // sent as held, without a fetch or a decode_key call.
  if (auto warm = warm_lookup(*session, {url.href(), path_key})) {
    co_return warm_response(*warm, warm->content_type.empty() ? "application/octet-stream"
                                                              : warm->content_type);
  }
  auto fetched = co_await fetch_bytes(ctx, url, session);
  if (auto* error = std::get_if<ProxyError>(&fetched)) co_return std::move(*error);
  auto& f = std::get<Fetched>(fetched);
  // An upstream refusal reaches the player with its own status and never gets to the decoder,
  // which would take an error page for a key.
  if (f.status < 200 || f.status > 299) co_return passthrough(f.status, f.headers, f.body);

  Bytes bytes = f.body;
  if (wants_decoding(*ctx.inner, *session, 2)) {
    auto decoded = co_await decode_key(ctx, session, bytes);
    if (auto* error = std::get_if<ProxyError>(&decoded)) {
      // A capability refusal leaves `bytes` as fetched, and the undecoded key is sent; any other
      // decoding error ends the request.
      if (!is_capability_refusal(*error)) co_return std::move(*error);
    } else {
      bytes = std::get<Bytes>(decoded);
    }
  }
  co_return binary_response(std::move(bytes), "application/octet-stream");
}

asio::awaitable<RouteResult> handle_segment(RequestCtx ctx, std::shared_ptr<Session> session,
                                            QueryMap query, std::string path_key,
                                            std::optional<std::string> range) {
  auto upstream = upstream_from_query(query);
  if (auto* error = std::get_if<ProxyError>(&upstream)) co_return std::move(*error);
  const auto& url = std::get<support::Url>(upstream);
  const std::uint64_t sequence = parse_sequence(query);
  const bool decode = wants_decoding(*ctx.inner, *session, 4);
  // A byte-range playlist names parts of one file: without a segment decoder the player's range
  // goes upstream, and a whole body (warm or fetched) would be the wrong bytes for it.
  if (decode) range.reset();
  if (!range) {
    if (auto warm = warm_lookup(*session, {url.href(), path_key})) {
      // A warm body held in a file is recognised by the file's prefix, any other by its bytes.
      const std::string_view head = warm->file ? warm->file->prefix() : *warm->bytes;
      const auto type = segment_content_type(head, warm->content_type);
      co_return warm_response(*warm, type);
    }
  }
  auto fetched = co_await fetch_bytes(ctx, url, session, range);
  if (auto* error = std::get_if<ProxyError>(&fetched)) co_return std::move(*error);
  auto& f = std::get<Fetched>(fetched);
  if (f.status < 200 || f.status > 299) co_return passthrough(f.status, f.headers, f.body);

  std::optional<std::string> upstream_type = header_value(f.headers, "content-type");
  // An unprintable type is treated as absent, which leaves the choice to the bytes.
  if (upstream_type && !visible_ascii(*upstream_type)) upstream_type.reset();

  Bytes bytes = f.body;
  if (decode) {
    auto decoded = co_await decode_segment(ctx, session, bytes, sequence);
    if (auto* error = std::get_if<ProxyError>(&decoded)) {
      if (!is_capability_refusal(*error)) co_return std::move(*error);
    } else {
      bytes = std::get<Bytes>(decoded);
    }
  }
  // Judged after decoding, so that the type fits the bytes that are really sent.
  const auto type = segment_content_type(*bytes, upstream_type);
  // Partial only if a range was forwarded and the upstream honoured it. An upstream that ignores
  // the range and answers 200 has its whole body sent as 200.
  if (range && f.status == 206) {
    Response partial = full_response(206, type, std::move(bytes), "no-store");
    partial.content_range = header_value(f.headers, "content-range");
    co_return partial;
  }
  co_return full_response(200, type, std::move(bytes), "no-store");
}

// Checks go from cheap to specific: method, path shape, session, static bodies, then the session's
// kind. Errors are returned as values for handle_request to turn into responses.
asio::awaitable<RouteResult> route(RequestCtx ctx, Request request) {
  if (request.method != "GET") {
    co_return full_response(405, kTextPlain, "method not allowed");
  }
  std::optional<std::string> range;
  // A Range value with unprintable bytes is ignored, and the request goes on as one for the whole
  // body.
  if (request.range && visible_ascii(*request.range)) range = request.range;

  std::string_view target = request.target;
  std::string_view path = target;
  std::optional<std::string> raw_query;
  if (const std::size_t q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    raw_query = std::string(target.substr(q + 1));
  }
  std::string path_text = path.empty() ? "/" : std::string(path);
  const QueryMap query = parse_query(raw_query);
  // Keeps the query exactly as received, since handlers use this text as a lookup key.
  std::string path_key = raw_query ? path_text + "?" + *raw_query : path_text;

  if (path_text.size() < 3 || path_text.compare(0, 3, "/s/") != 0) {
    co_return full_response(404, kTextPlain, "not found");
  }
  // The search starts behind "/s/". For "/s/ab12/seg.ts" the slash is at 7, so the id is the 4
  // characters from 3, "ab12", and the tail is "seg.ts". Further slashes stay in the tail.
  const std::size_t slash = path_text.find('/', 3);
  if (slash == std::string::npos) co_return full_response(404, kTextPlain, "not found");
  const std::string id = path_text.substr(3, slash - 3);
  const std::string tail = path_text.substr(slash + 1);

  auto found = lookup_session(*ctx.inner, id);
  if (auto* error = std::get_if<ProxyError>(&found)) co_return std::move(*error);
  auto session = std::get<std::shared_ptr<Session>>(std::move(found));
  // Lives in this coroutine's frame, so it spans the handlers awaited below.
  ActiveRequest active(session);

  {
    // The entry is copied under the lock and answered after its release, so the mutex is not held
    // while the response is built.
    std::optional<StaticBody> hit;
    {
      std::lock_guard lock(session->static_mu);
      if (auto it = session->static_bodies.find(tail); it != session->static_bodies.end()) {
        hit = it->second;
      }
    }
    if (hit) co_return static_response(*hit);
  }

  const SessionKind kind = session->kind;
  using K = SessionKind;
  if (tail == "master.m3u8" && kind_in(kind, {K::Hls, K::Rewritten})) {
    co_return co_await handle_playlist(ctx, session, session->upstream_url, std::move(path_key));
  }
  if (tail == "p.m3u8" && kind_in(kind, {K::Hls, K::Rewritten})) {
    auto upstream = upstream_from_query(query);
    if (auto* error = std::get_if<ProxyError>(&upstream)) co_return std::move(*error);
    co_return co_await handle_playlist(ctx, session, std::get<support::Url>(std::move(upstream)),
                                       std::move(path_key));
  }
  if (tail == "seg.ts" && kind == K::Hls) {
    co_return co_await handle_segment(ctx, session, query, std::move(path_key), std::move(range));
  }
  if (tail == "key.bin" && kind == K::Hls) {
    co_return co_await handle_key(ctx, session, query, std::move(path_key));
  }
  if (tail == "rewritten.m3u8" && kind_in(kind, {K::Hls, K::Rewritten})) {
    // A session with its own body needs no upstream here; without one the playlist is fetched,
    // under a fixed key in place of the request's path.
    if (session->own_body) co_return static_response(*session->own_body);
    co_return co_await handle_playlist(ctx, session, session->upstream_url, "rewritten.m3u8");
  }
  if (tail == "stream.mp4" && kind == K::Mp4) {
    co_return co_await handle_mp4(ctx, session, std::move(range), std::move(path_key));
  }
  // Also reached when the name is known but the kind does not fit, such as "seg.ts" on a Rewritten
  // session.
  co_return plain(404, "not found");
}

// Host is checked before any routing. Afterwards both returned errors and thrown standard
// exceptions end in error_response, so the connection loop gets an ordinary response to write.
asio::awaitable<Response> handle_request(RequestCtx ctx, Request request) {
  if (!host_is_own(*ctx.inner, request.host)) co_return plain(403, "forbidden host");
  RouteResult result;
  try {
    result = co_await route(std::move(ctx), std::move(request));
  } catch (const std::exception& e) {
    result = ProxyError::upstream_failed(e.what());
  }
  if (auto* error = std::get_if<ProxyError>(&result)) co_return error_response(*error);
  co_return std::get<Response>(std::move(result));
}

}  // namespace zelvik::proxy
