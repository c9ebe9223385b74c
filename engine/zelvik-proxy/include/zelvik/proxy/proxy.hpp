// LocalMediaProxy: the loopback HTTP server that plays resolved streams to the video player.
// The handle is cheap to copy and callable from any thread; the server itself (Asio and Beast)
// stays behind it, so this header pulls in neither.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelvik/proxy/error.hpp"
#include "zelvik/wasm/runtime.hpp"

namespace zelvik::http {
class ZelvikHttpClient;
}

namespace zelvik::proxy {

// Which entry file a session serves, and so which routes answer for it.
enum class SessionKind : std::uint8_t {
  Hls = 0,        // "master.m3u8"
  Mp4 = 1,        // "stream.mp4"
  Rewritten = 2,  // "rewritten.m3u8"
};

std::string_view entry_file(SessionKind kind) noexcept;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct SessionConfig {
  SessionConfig(SessionKind kind, std::string upstream_url)
      : upstream_url(std::move(upstream_url)), kind(kind) {}

  std::string upstream_url;
  HeaderPairs headers;
  std::string decoder_params = "{}";
  std::optional<std::string> decoder_id;
  std::optional<std::string> static_body;
  std::optional<std::string> static_content_type;
  // Send a session Referer header also after an upstream redirect.
  bool keep_referer_on_redirect = false;
  // The session's fetches may use plain http (an outside stream served over http), under the
  // same address checks; an https hop is never followed by an http one.
  bool allow_plain_http = false;
  SessionKind kind;
};

struct SessionInfo {
  std::string session_id;
  std::string local_url;
};

// A stored response body; copies share the bytes.
struct StaticBody {
  std::string content_type;
  std::shared_ptr<const std::string> bytes;
};

struct ProxyStats {
  std::uint64_t active_sessions = 0;
  std::uint64_t warm_entries = 0;
  std::uint64_t segments_decoded = 0;
  std::uint64_t decode_errors = 0;
  std::uint16_t port = 0;

  friend bool operator==(const ProxyStats&, const ProxyStats&) = default;
};

struct Inner;

class LocalMediaProxy {
 public:
  // Binds 127.0.0.1 on a port the system picks and starts the proxy thread; returns once both
  // are done. The client supplies the limits, the per-host limiter and the network policy of
  // every upstream fetch; the runtime runs guest decoders.
  static std::variant<LocalMediaProxy, ProxyError> start(
      std::shared_ptr<const http::ZelvikHttpClient> client,
      std::shared_ptr<wasm::WasmRuntime> wasm);

  // "http://127.0.0.1:" + port; the port is 0 after shutdown.
  std::string base_url() const;
  std::uint16_t port() const;
  ProxyStats stats() const;
  // {"activeSessions":A,"decodeErrors":E,"port":P,"segmentsDecoded":S,"warmEntries":W}
  std::string stats_json() const;
  // Stops accepting and closes every session. Repeatable.
  void shutdown() const;

  std::variant<SessionInfo, ProxyError> register_session(SessionConfig config) const;
  // Registers under the caller's id (non-empty, without "/"), replacing a live session of it.
  std::variant<SessionInfo, ProxyError> register_session_with_id(std::string id,
                                                                 SessionConfig config) const;
  // True when the session existed; its requests in flight end with "request cancelled".
  bool close_session(std::string_view id) const;

  // Serves `bytes` for the session's file `file_name` ahead of any route.
  std::optional<ProxyError> set_static_body(std::string_view session_id, std::string_view file_name,
                                            std::string bytes, std::string content_type) const;
  // Seeds a body that requests for `key` (an upstream URL or a local path key) are answered with.
  std::optional<ProxyError> seed_warm_entry(std::string_view session_id, std::string_view key,
                                            std::string bytes, std::string content_type) const;

  // Loads a guest decoder into the runtime and records its capability bits under its id.
  wasm::Result<wasm::ModuleMeta> load_decoder(std::string_view decoder_id,
                                              std::string_view module_bytes,
                                              std::string_view expected_sha256) const;
  // Capability bits recorded for a loaded decoder, or nothing.
  std::optional<std::uint32_t> decoder_capabilities(std::string_view decoder_id) const;

  const std::shared_ptr<Inner>& inner() const noexcept { return inner_; }

 private:
  explicit LocalMediaProxy(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
};

}  // namespace zelvik::proxy
