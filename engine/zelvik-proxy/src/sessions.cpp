// Session registration, lookup, closing and eviction.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include "inner.hpp"

namespace zelvik::proxy {
namespace {

// Steady-clock time as one integer, so that it fits the atomic last_served_ns. Only differences
// between two such values mean anything, and zero is kept for "nothing served yet".
std::int64_t now_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Removes the session that a 33rd registration displaces: the least recently used one that no
// player is reading from, or, when every session is being played, the least recently used.
void evict_one(SessionMap& sessions) {
  // The caller holds sessions_mu and makes sure order is not empty, since the fallback below
  // dereferences its first element. The clock is read once so that the whole scan judges sessions
  // against the same moment.
  const auto now = std::chrono::steady_clock::now();
  auto victim = sessions.order.end();
  for (auto it = sessions.order.begin(); it != sessions.order.end(); ++it) {
    auto found = sessions.map.find(*it);
    // An id without a map entry also counts as a victim, so a stale one is dropped from order
    // first.
    if (found == sessions.map.end() || !found->second->playing(now)) {
      victim = it;
      break;
    }
  }
  if (victim == sessions.order.end()) victim = sessions.order.begin();
  auto found = sessions.map.find(*victim);
  if (found != sessions.map.end()) {
    // Requests may still share ownership of the session after the erase, so the token is cancelled
    // to tell them it is gone.
    found->second->token->cancel();
    sessions.map.erase(found);
  }
  sessions.order.erase(victim);
}

// Does nothing when the id is absent. The id must not view a string inside order itself, because
// std::remove moves the elements while it is still comparing.
void remove_from_order(std::deque<std::string>& order, std::string_view id) {
  order.erase(std::remove(order.begin(), order.end(), id), order.end());
}

}  // namespace

bool Session::playing(std::chrono::steady_clock::time_point now) const {
  if (in_flight.load() > 0) return true;
  const std::int64_t last = last_served_ns.load();
  // Covers the gap between two requests of one player. A session that has served nothing has last
  // at zero and is not playing, so it can be evicted at once.
  return last != 0 && now_ns(now) - last < std::chrono::nanoseconds(kPlayingGrace).count();
}

// Shares ownership, so the session outlives its eviction or closing until this request is done.
ActiveRequest::ActiveRequest(std::shared_ptr<Session> session) : session_(std::move(session)) {
  ++session_->in_flight;
}

ActiveRequest::~ActiveRequest() {
  // The time is stored before the count drops. In the other order, playing() could run in between,
  // see no request and an old time, and let a session in use be evicted.
  session_->last_served_ns.store(now_ns(std::chrono::steady_clock::now()));
  --session_->in_flight;
}

std::string_view entry_file(SessionKind kind) noexcept {
  switch (kind) {
    case SessionKind::Hls: return "master.m3u8";
    case SessionKind::Mp4: return "stream.mp4";
    case SessionKind::Rewritten: return "rewritten.m3u8";
  }
  return "master.m3u8";
}

// Eight random bytes become 16 lower-case hex digits; a byte of 10 gives "0a".
std::string new_session_id() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The CSPRNG never fails on Linux once seeded; should it, refuse predictable ids outright.
    throw std::runtime_error("no random source for session ids");
  }
  // Each snprintf writes two digits and a terminator, which the next pair overwrites. The last
  // terminator lands in out[16], hence 17 chars.
  char out[17];
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return std::string(out, 16);
}

// A lookup also counts as a use: it moves the id to the back of order, which keeps the front least
// recently used for evict_one. The returned pointer stays valid after the lock is released, even
// if the session is closed meanwhile.
std::variant<std::shared_ptr<Session>, ProxyError> lookup_session(Inner& inner,
                                                                  std::string_view id) {
  std::lock_guard lock(inner.sessions_mu);
  auto& s = inner.sessions;
  auto it = s.map.find(std::string(id));
  if (it == s.map.end()) return ProxyError::unknown_session();
  remove_from_order(s.order, id);
  s.order.emplace_back(id);
  return it->second;
}

namespace {

// Checks the whole config before touching the session table, so a refused registration neither
// replaces nor evicts a session.
std::variant<SessionInfo, ProxyError> register_inner(Inner& inner, std::optional<std::string> id,
                                                     SessionConfig config) {
  auto parsed = support::Url::parse(config.upstream_url);
  auto* url = std::get_if<support::Url>(&parsed);
  if (url == nullptr || (url->scheme() != "https" && url->scheme() != "http") ||
      !url->has_host() || !url->username().empty() || !url->password().empty()) {
    return ProxyError::invalid_config("upstreamUrl");
  }
  if (config.decoder_id) {
    std::lock_guard lock(inner.decoders_mu);
    auto it = inner.decoders.find(*config.decoder_id);
    // Only a decoder in the table with none of the three low capability bits is refused: 2 passes,
    // 8 would not. An id missing from the table is accepted.
    if (it != inner.decoders.end() && (it->second & 7u) == 0) {
      return ProxyError::invalid_config("decoderId");
    }
  }
  std::optional<StaticBody> own;
  if (config.static_body) {
    if (config.static_body->size() > kEntryCap) {
      return ProxyError::invalid_config("staticBody exceeds " + std::to_string(kEntryCap) +
                                        " byte cap");
    }
    own = StaticBody{config.static_content_type.value_or("application/vnd.apple.mpegurl"),
                     std::make_shared<const std::string>(std::move(*config.static_body))};
  }
  const std::uint16_t port = inner.port();
  if (port == 0) return ProxyError::not_started();
  // Kept as a separate copy because the session pointer is moved into the map before the id goes
  // into the returned URL.
  std::string session_id = id ? std::move(*id) : new_session_id();

  auto session = std::make_shared<Session>();
  session->id = session_id;
  session->upstream_url = std::move(*url);
  session->headers = std::move(config.headers);
  session->decoder_params = config.decoder_params.empty() ? "{}" : std::move(config.decoder_params);
  session->decoder_id = std::move(config.decoder_id);
  session->own_body = std::move(own);
  session->keep_referer_on_redirect = config.keep_referer_on_redirect;
  session->allow_plain_http = config.allow_plain_http;
  session->kind = config.kind;

  {
    std::lock_guard lock(inner.sessions_mu);
    auto& s = inner.sessions;
    // Registering an existing id replaces its session. This comes before the eviction loop, so
    // with a full table the replacement frees its own place and no other session is evicted.
    if (auto it = s.map.find(session_id); it != s.map.end()) {
      it->second->token->cancel();
      s.map.erase(it);
      remove_from_order(s.order, session_id);
    }
    while (s.map.size() >= kMaxSessions && !s.order.empty()) evict_one(s);
    s.order.push_back(session_id);
    s.map.emplace(session_id, std::move(session));
  }
  // The members of config were moved one by one, so kind is still intact here.
  return SessionInfo{session_id, "http://127.0.0.1:" + std::to_string(port) + "/s/" + session_id +
                                     "/" + std::string(entry_file(config.kind))};
}

}  // namespace

std::variant<SessionInfo, ProxyError> LocalMediaProxy::register_session(SessionConfig config) const {
  return register_inner(*inner_, std::nullopt, std::move(config));
}

std::variant<SessionInfo, ProxyError> LocalMediaProxy::register_session_with_id(
    std::string id, SessionConfig config) const {
  if (id.empty() || id.find('/') != std::string::npos) {
    return ProxyError::invalid_config("sessionId");
  }
  return register_inner(*inner_, std::move(id), std::move(config));
}

// Returns false for an unknown id, so closing twice does no harm. Cancelling the token ends
// requests that are still waiting.
bool LocalMediaProxy::close_session(std::string_view id) const {
  std::lock_guard lock(inner_->sessions_mu);
  auto& s = inner_->sessions;
  remove_from_order(s.order, id);
  auto it = s.map.find(std::string(id));
  if (it == s.map.end()) return false;
  it->second->token->cancel();
  s.map.erase(it);
  return true;
}

}  // namespace zelvik::proxy
