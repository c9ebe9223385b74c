// init, shutdown and stats.
#include <utility>

#include "call_frame.hpp"
#include "calls.hpp"

namespace zelvik::ffi {
namespace {

Json proxy_counters(const proxy::ProxyStats& stats) {
  return Json{{"activeSessions", stats.active_sessions},
              {"decodeErrors", stats.decode_errors},
              {"port", stats.port},
              {"segmentsDecoded", stats.segments_decoded},
              {"warmEntries", stats.warm_entries}};
}

// Every stats call reads and verifies the manifest again; a domain that does not load is null.
Json domain_entry(const ota::OtaStore& store, const char* domain) {
  auto manifest = store.load_manifest(domain);
  if (!manifest) return nullptr;
  return Json{{"resolvers", manifest->resolvers.size()}, {"revision", manifest->manifest_revision}};
}

}  // namespace

// The new engine is built in full before the slot is touched, so a failed init returns its status
// and leaves an engine that is already running in place. On success the new proxy is listening
// before the old one is stopped.
int32_t init_call(const char* config_json) {
  auto built = build_engine(config_json);
  if (const int* status = std::get_if<int>(&built)) return *status;
  install_engine(std::move(std::get<std::shared_ptr<EngineInner>>(built)));
  return 0;
}

// Gives 0 on an empty slot too, so a repeated shutdown is harmless.
int32_t shutdown_call() {
  remove_engine();
  return 0;
}

// The handle taken here keeps the engine alive until the reply is built, even if another thread
// replaces it meanwhile.
Outcome stats_call() {
  auto engine = take_engine();
  if (!engine) return fail(kNoEngine);
  Json proxy = proxy_counters(engine->media_proxy.stats());
  Json domains = Json::object();
  domains["vod"] = domain_entry(engine->store, "vod");
  domains["sports"] = domain_entry(engine->store, "sports");
  return Json{{"domains", std::move(domains)}, {"initialized", true}, {"proxy", std::move(proxy)}};
}

}  // namespace zelvik::ffi
