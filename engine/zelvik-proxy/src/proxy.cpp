// The handle's cheap operations: port, statistics, shutdown, decoder table reads.
#include "inner.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik::proxy {

// The port is stored twice: bound_port is const and keeps its value, while runtime.port is the
// copy that shutdown() sets to 0. The server token must not be null, since the destructor and
// shutdown() call it unchecked.
Inner::Inner(std::shared_ptr<const http::ZelvikHttpClient> client,
             std::shared_ptr<wasm::WasmRuntime> wasm, std::shared_ptr<CancelToken> server_token,
             std::uint16_t port)
    : client(std::move(client)), wasm(std::move(wasm)), bound_port(port),
      runtime{std::move(server_token), port} {}

Inner::~Inner() {
  runtime.token->cancel();
  // Requests may still hold a session through its shared pointer, so dropping the map alone would
  // not stop them; cancelling each token does.
  for (auto& [id, session] : sessions.map) session->token->cancel();
}

// Gives 0 once shutdown() has run, so base_url() then ends in ":0".
std::uint16_t Inner::port() {
  std::lock_guard lock(runtime_mu);
  return runtime.port;
}

std::string LocalMediaProxy::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::uint16_t LocalMediaProxy::port() const { return inner_->port(); }

ProxyStats LocalMediaProxy::stats() const {
  // Sessions are copied out so that sessions_mu is released before any warm_mu is taken. The
  // copies keep a session alive if it is removed meanwhile, so the totals are not one exact
  // snapshot.
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(inner_->sessions_mu);
    sessions.reserve(inner_->sessions.map.size());
    for (const auto& [id, session] : inner_->sessions.map) sessions.push_back(session);
  }
  ProxyStats stats;
  stats.active_sessions = sessions.size();
  stats.port = inner_->port();
  for (const auto& session : sessions) {
    std::lock_guard lock(session->warm_mu);
    stats.warm_entries += session->warm.size();
  }
  stats.segments_decoded = inner_->segments_decoded.load();
  stats.decode_errors = inner_->decode_errors.load();
  return stats;
}

std::string LocalMediaProxy::stats_json() const {
  const ProxyStats s = stats();
  support::Json json = support::Json::object();
  json["port"] = s.port;
  json["activeSessions"] = s.active_sessions;
  json["warmEntries"] = s.warm_entries;
  json["segmentsDecoded"] = s.segments_decoded;
  json["decodeErrors"] = s.decode_errors;
  return support::write_json(json);
}

// The two locks are taken one after the other, never nested. Sessions are cancelled before the map
// is cleared, while their tokens can still be reached, and map and order are emptied together
// because each live id stands in both.
void LocalMediaProxy::shutdown() const {
  {
    std::lock_guard lock(inner_->runtime_mu);
    inner_->runtime.port = 0;
    inner_->runtime.token->cancel();
  }
  std::lock_guard lock(inner_->sessions_mu);
  for (auto& [id, session] : inner_->sessions.map) session->token->cancel();
  inner_->sessions.map.clear();
  inner_->sessions.order.clear();
}

// An unregistered id gives nullopt, which differs from a registered decoder whose mask is 0.
std::optional<std::uint32_t> LocalMediaProxy::decoder_capabilities(std::string_view decoder_id) const {
  std::lock_guard lock(inner_->decoders_mu);
  auto it = inner_->decoders.find(std::string(decoder_id));
  if (it == inner_->decoders.end()) return std::nullopt;
  return it->second;
}

}  // namespace zelvik::proxy
