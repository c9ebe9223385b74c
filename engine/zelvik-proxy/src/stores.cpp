// Static bodies and the warm cache: capped per-session stores of complete bodies.
#include "body_file.hpp"
#include "inner.hpp"

namespace zelvik::proxy {
namespace {

// Recounts the store on each insertion, so there is no running total to keep in step with it.
template <class Store>
std::size_t map_bytes_total(const Store& store) {
  std::size_t total = 0;
  for (const auto& [key, body] : store) total += stored_size(body);
  return total;
}

// Inserts under the store's lock held by the caller; fails without changing the store.
template <class Store>
std::optional<ProxyError> insert_capped(Store& store, const std::string& key,
                                        typename Store::mapped_type body, std::string_view label) {
  const std::size_t size = stored_size(body);
  if (size > kEntryCap) {
    return ProxyError::invalid_config(std::string(label) + " exceeds " + std::to_string(kEntryCap) +
                                      " byte cap");
  }
  // The entry being replaced does not count against the cap. With 100 bytes stored, 30 of them
  // under this key, a new body of 50 is checked as 70 + 50.
  std::size_t old = 0;
  if (auto it = store.find(key); it != store.end()) old = stored_size(it->second);
  const std::size_t total = map_bytes_total(store);
  const std::size_t others = total >= old ? total - old : 0;
  // Written as a subtraction so that the sum cannot overflow. The first test must stay first,
  // since it keeps kStoreCap - size from wrapping.
  if (size > kStoreCap || others > kStoreCap - size) {
    return ProxyError::invalid_config(std::string(label) + " exceeds " + std::to_string(kStoreCap) +
                                      " byte per-session cap");
  }
  store[key] = std::move(body);
  return std::nullopt;
}

}  // namespace

// A body held in a file is measured by the file, as its bytes pointer is not set. The cast picks
// the StaticBody overload; without it this function would call itself.
std::size_t stored_size(const WarmBody& body) {
  return body.file ? body.file->size() : stored_size(static_cast<const StaticBody&>(body));
}

// Keys are tried in the given order and the first match wins. The entry is copied under the lock,
// so the caller can use it after a later insertion has replaced it in the store.
std::optional<WarmBody> warm_lookup(Session& session, const std::vector<std::string>& keys) {
  std::lock_guard lock(session.warm_mu);
  for (const auto& key : keys) {
    if (auto it = session.warm.find(key); it != session.warm.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<ProxyError> LocalMediaProxy::set_static_body(std::string_view session_id,
                                                           std::string_view file_name,
                                                           std::string bytes,
                                                           std::string content_type) const {
  if (file_name.empty() || file_name.find('/') != std::string_view::npos) {
    return ProxyError::invalid_config("pathKey");
  }
  // The lookup marks the session as recently used, so setting a body also delays its eviction. The
  // variant keeps the session alive until this function returns.
  auto found = lookup_session(*inner_, session_id);
  if (auto* error = std::get_if<ProxyError>(&found)) return *error;
  auto& session = *std::get<std::shared_ptr<Session>>(found);
  StaticBody body{std::move(content_type), std::make_shared<const std::string>(std::move(bytes))};
  std::lock_guard lock(session.static_mu);
  return insert_capped(session.static_bodies, std::string(file_name), std::move(body), "static body");
}

std::optional<ProxyError> LocalMediaProxy::seed_warm_entry(std::string_view session_id,
                                                           std::string_view key, std::string bytes,
                                                           std::string content_type) const {
  if (key.empty()) return ProxyError::invalid_config("key");
  auto found = lookup_session(*inner_, session_id);
  if (auto* error = std::get_if<ProxyError>(&found)) return *error;
  auto& session = *std::get<std::shared_ptr<Session>>(found);
  WarmBody body;
  body.content_type = std::move(content_type);
  // Made before taking the lock: writing a large body takes a while.
  if (bytes.size() >= BodyFile::kMinSize && bytes.size() <= kEntryCap) {
    // A body over the entry cap is not written to a file, since insert_capped refuses it anyway.
    body.file = BodyFile::make(bytes);
  }
  // Small and oversized bodies stay in memory, and so does one for which no file could be made.
  if (!body.file) body.bytes = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(session.warm_mu);
  return insert_capped(session.warm, std::string(key), std::move(body), "warm entry");
}

}  // namespace zelvik::proxy
