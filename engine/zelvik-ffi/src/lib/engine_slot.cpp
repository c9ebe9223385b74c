#include "engine_slot.hpp"

#include <mutex>
#include <utility>

#include "zelvik/support/text.hpp"

#ifndef ZELVIK_DEFAULT_EDGE_BASE_URL
#define ZELVIK_DEFAULT_EDGE_BASE_URL "https://edge.zelvik.tv"
#endif

namespace zelvik::ffi {
namespace {

std::mutex g_slot_mutex;
std::shared_ptr<EngineInner> g_slot;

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

}  // namespace

const char* default_edge_base_url() noexcept { return ZELVIK_DEFAULT_EDGE_BASE_URL; }

std::variant<std::shared_ptr<EngineInner>, int> build_engine(const char* config_json) {
  auto request = parse_request(config_json);
  if (std::holds_alternative<CallError>(request)) return -1;
  const Json& config = std::get<Json>(request);

  const std::string* cache_dir = required_dir(config, "cacheDir");
  if (cache_dir == nullptr) return -2;
  const std::string* bundled_dir = required_dir(config, "bundledDir");
  if (bundled_dir == nullptr) return -2;
  // "allowLoopback" is accepted for compatibility and has no effect: loopback is always refused.

  auto engine = std::make_shared<EngineInner>();
  engine->cache_dir = *cache_dir;
  engine->bundled_dir = *bundled_dir;
  engine->edge_base_url = edge_base_url(config);
  return engine;
}

std::shared_ptr<EngineInner> take_engine() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

std::shared_ptr<EngineInner> install_engine(std::shared_ptr<EngineInner> engine) {
  std::lock_guard lock(g_slot_mutex);
  std::swap(g_slot, engine);
  return engine;
}

std::shared_ptr<EngineInner> remove_engine() {
  std::lock_guard lock(g_slot_mutex);
  return std::exchange(g_slot, nullptr);
}

}  // namespace zelvik::ffi
