// The proxy's shared state and session records. No Asio here: sessions, stores and statistics
// are plain locked maps used from engine threads as well as from the proxy's runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "cancel.hpp"
#include "zelvik/proxy/proxy.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::proxy {

inline constexpr std::size_t kMaxSessions = 32;
inline constexpr std::size_t kDecodePermits = 3;

class DecodePermits;
std::shared_ptr<DecodePermits> make_decode_permits(std::size_t permits);
inline constexpr std::size_t kEntryCap = 16777216;
inline constexpr std::size_t kStoreCap = 33554432;
// A session served this recently counts as being played and is not evicted while an idle one
// exists (a player fetches its next segment every few seconds).
inline constexpr std::chrono::seconds kPlayingGrace{15};

using BodyStore = std::unordered_map<std::string, StaticBody>;

// Upstream fetches of one playlist URL in the second that began at `start`.
struct FetchWindow {
  std::chrono::steady_clock::time_point start;
  unsigned count = 0;
};

class BodyFile;  // body_file.hpp

// A warm body: its bytes in `bytes`, or, when it is large enough to gain from one, only in a
// sealed file (`bytes` then null).
struct WarmBody : StaticBody {
  std::shared_ptr<const BodyFile> file;
};
inline std::size_t stored_size(const StaticBody& body) { return body.bytes ? body.bytes->size() : 0; }
std::size_t stored_size(const WarmBody& body);
using WarmStore = std::unordered_map<std::string, WarmBody>;

struct Session {
  std::string id;
  support::Url upstream_url;
  HeaderPairs headers;
  std::string decoder_params;
  std::optional<std::string> decoder_id;
  std::optional<StaticBody> own_body;
  std::shared_ptr<CancelToken> token = CancelToken::make();
  std::mutex static_mu;
  BodyStore static_bodies;
  std::mutex warm_mu;
  WarmStore warm;
  std::mutex playlist_fetches_mu;
  std::unordered_map<std::string, FetchWindow> playlist_fetches;  // windows younger than a second
  bool keep_referer_on_redirect = false;
  bool allow_plain_http = false;
  SessionKind kind = SessionKind::Hls;

  // Player activity, for eviction: requests being served and when the last one ended.
  std::atomic<std::uint32_t> in_flight{0};
  std::atomic<std::int64_t> last_served_ns{0};
  bool playing(std::chrono::steady_clock::time_point now) const;
};

// Marks a session as being read from while a request is served.
class ActiveRequest {
 public:
  explicit ActiveRequest(std::shared_ptr<Session> session);
  ~ActiveRequest();
  ActiveRequest(const ActiveRequest&) = delete;
  ActiveRequest& operator=(const ActiveRequest&) = delete;

 private:
  std::shared_ptr<Session> session_;
};

struct SessionMap {
  std::unordered_map<std::string, std::shared_ptr<Session>> map;
  std::deque<std::string> order;  // least recently used first; each live id once
};

struct Lifecycle {
  std::shared_ptr<CancelToken> token;
  std::uint16_t port = 0;
};

struct Inner {
  Inner(std::shared_ptr<const http::ZelvikHttpClient> client,
        std::shared_ptr<wasm::WasmRuntime> wasm, std::shared_ptr<CancelToken> server_token,
        std::uint16_t port);
  ~Inner();

  std::shared_ptr<const http::ZelvikHttpClient> client;
  std::shared_ptr<wasm::WasmRuntime> wasm;
  const std::uint16_t bound_port;

  std::mutex sessions_mu;
  SessionMap sessions;

  std::mutex runtime_mu;
  Lifecycle runtime;

  // At most three guest segment decodings at once, for the whole proxy.
  const std::shared_ptr<DecodePermits> decode_permits = make_decode_permits(kDecodePermits);

  std::mutex decoders_mu;
  std::unordered_map<std::string, std::uint32_t> decoders;

  std::atomic<std::uint64_t> segments_decoded{0};
  std::atomic<std::uint64_t> decode_errors{0};

  // Set by the proxy thread as its last act, so that a test can wait for it before the
  // process exits.
  std::shared_ptr<std::atomic<bool>> thread_ended = std::make_shared<std::atomic<bool>>(false);

  std::uint16_t port();
};

// The session of `id`, moved to the back of the eviction order; or "unknown session".
std::variant<std::shared_ptr<Session>, ProxyError> lookup_session(Inner& inner, std::string_view id);
// 16 lower-case hex digits from the system's cryptographic random source.
std::string new_session_id();

// The first of `keys` present in the session's warm cache.
std::optional<WarmBody> warm_lookup(Session& session, const std::vector<std::string>& keys);

}  // namespace zelvik::proxy
