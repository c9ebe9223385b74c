#include "engine_slot.hpp"

#include <mutex>
#include <utility>

#include "zelvik/support/text.hpp"

#ifndef ZELVIK_DEFAULT_EDGE_BASE_URL
#define ZELVIK_DEFAULT_EDGE_BASE_URL "https://edge.zelvik.tv"
#endif

namespace zelvik::ffi {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<EngineInner> engine;
};

// Never destroyed: an engine still running at process exit is left alone instead of being torn
// down while exit handlers (OpenSSL's among them) run beside its proxy thread.
Slot& slot() {
  static Slot* const instance = new Slot;
  return *instance;
}

// A required directory: a JSON string of at least one byte, taken untrimmed.
const std::string* required_dir(const Json& config, const char* key) {
  if (!config.is_object()) return nullptr;
  const auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return nullptr;
  const auto& value = it->get_ref<const std::string&>();
  return value.empty() ? nullptr : &value;
}

std::string edge_base_url(const Json& config) {
  std::string base = default_edge_base_url();
  if (config.is_object()) {
    const auto it = config.find("edgeBaseUrl");
    if (it != config.end() && it->is_string() && !support::is_blank(it->get_ref<const std::string&>())) {
      base = it->get<std::string>();
    }
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

http::ZelvikHttpClient make_client(const EngineEnvironment& environment) {
  auto policy = environment.network_policy ? environment.network_policy : http::system_network_policy();
  return http::ZelvikHttpClient(http::HttpClientOptions{}, std::move(policy));
}

}  // namespace

const char* default_edge_base_url() noexcept { return ZELVIK_DEFAULT_EDGE_BASE_URL; }

std::variant<std::shared_ptr<EngineInner>, int> build_engine(const char* config_json,
                                                             const EngineEnvironment& environment) {
  auto request = parse_request(config_json);
  if (std::holds_alternative<CallError>(request)) return -1;
  const Json& config = std::get<Json>(request);

  const std::string* cache_dir = required_dir(config, "cacheDir");
  if (cache_dir == nullptr) return -2;
  const std::string* bundled_dir = required_dir(config, "bundledDir");
  if (bundled_dir == nullptr) return -2;
  std::string edge_base = edge_base_url(config);
  // "allowLoopback" is accepted and has no effect: the address guard always refuses loopback.

  ota::PinnedKeys keys = environment.pinned_keys ? *environment.pinned_keys : ota::PinnedKeys::production();

  // The facade's client is shared by the guest runtime, the recipes and the proxy; the store
  // gets a client of its own so that its downloads have their own per-host counts.
  auto facade = zelvik_engine::ZelvikEngine::with_http_client(make_client(environment));
  ota::OtaStore store(*cache_dir, *bundled_dir, std::move(keys), make_client(environment));

  auto started = facade.start_proxy();
  if (std::holds_alternative<proxy::ProxyError>(started)) return -2;

  return std::make_shared<EngineInner>(std::move(store), std::move(edge_base), std::move(facade),
                                       std::move(std::get<proxy::LocalMediaProxy>(started)));
}

std::shared_ptr<EngineInner> take_engine() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.engine;
}

void install_engine(std::shared_ptr<EngineInner> engine) {
  std::shared_ptr<EngineInner> replaced;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    replaced = std::exchange(s.engine, std::move(engine));
    // Still under the lock: the replaced proxy has stopped before a later init or shutdown
    // can act on the slot.
    if (replaced) replaced->media_proxy.shutdown();
  }
  // The slot's reference to the old engine drops here, outside the lock; calls holding it
  // keep it alive.
}

void remove_engine() {
  std::shared_ptr<EngineInner> removed;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    removed = std::exchange(s.engine, nullptr);
  }
  if (removed) removed->media_proxy.shutdown();
}

}  // namespace zelvik::ffi
