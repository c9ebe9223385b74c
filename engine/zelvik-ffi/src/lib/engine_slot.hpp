// The process-wide engine slot and the running engine it holds.
//
// Every export reaches the engine the same way: take_engine() copies the slot's handle (or gives
// null: answer "engine not initialized"), and the call keeps that copy until it ends, so a
// replaced engine lives on for the calls that took it. Its parts:
//   engine->store            the signed resolver store (its own HTTP client, the pinned keys)
//   engine->edge_base_url    base address of the edge content service, for synchronisation
//   engine->facade           the shared HTTP client (facade.http()), the guest runtime
//                            (facade.wasm()) and the recipe evaluator
//   engine->media_proxy      the running local media proxy (a shared handle; copies are cheap)
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "envelope.hpp"
#include "headers.hpp"
#include "zelvik/engine/facade.hpp"
#include "zelvik/http/network_policy.hpp"
#include "zelvik/ota/manifest.hpp"
#include "zelvik/ota/store.hpp"
#include "zelvik/ota/verify.hpp"
#include "zelvik/proxy/proxy.hpp"

namespace zelvik::ffi {

// A resolver entry found by id, with the verified manifest of the domain it came from.
struct FoundSource {
  std::string domain;
  ota::V3Manifest manifest;
  ota::ResolverEntry entry;
};

// A running engine. Built whole by init and never changed afterwards.
struct EngineInner {
  EngineInner(ota::OtaStore store, std::string edge_base_url, zelvik_engine::ZelvikEngine facade,
              proxy::LocalMediaProxy media_proxy)
      : store(std::move(store)),
        edge_base_url(std::move(edge_base_url)),
        facade(std::move(facade)),
        media_proxy(std::move(media_proxy)) {}

  ota::OtaStore store;
  std::string edge_base_url;  // without trailing '/'
  zelvik_engine::ZelvikEngine facade;
  proxy::LocalMediaProxy media_proxy;

  // The source with this id: the media types "live", "sport" and "sports" search the "sports"
  // domain first, anything else "vod" first. A domain whose manifest does not load is skipped.
  std::optional<FoundSource> find_source(std::string_view source_id,
                                         std::optional<std::string_view> media_type) const;

  // Makes sure the proxy holds the decoder: kept when already loaded under the id (from any
  // domain), else read from this domain's store and loaded. The error text on failure.
  std::optional<std::string> ensure_decoder_loaded(std::string_view domain,
                                                   const std::map<std::string, ota::ModuleEntry>& decoders,
                                                   std::string_view decoder_id) const;

  // Registers a master-playlist session that plays the stream through the decoder.
  std::variant<proxy::SessionInfo, std::string> register_decoded_session(std::string_view stream_url,
                                                                          std::string_view decoder_id,
                                                                          std::string decoder_params,
                                                                          const HeaderMap& headers) const;
};

// What init takes from the system. Production uses the defaults; tests substitute the network
// policy and the keys, which nothing reachable from outside the library can do.
struct EngineEnvironment {
  std::shared_ptr<const http::NetworkPolicy> network_policy;  // null: the system's
  std::optional<ota::PinnedKeys> pinned_keys;                 // none: the production keys
};

// Built into the engine at configure time; used when the configuration names no usable base.
const char* default_edge_base_url() noexcept;

// Reads the configuration and builds a whole engine, its proxy already listening: the engine,
// or the status -1 (unreadable request) / -2 (missing directory, proxy failed to start).
std::variant<std::shared_ptr<EngineInner>, int> build_engine(const char* config_json,
                                                             const EngineEnvironment& environment = {});

// The running engine, or null.
std::shared_ptr<EngineInner> take_engine();
// Installs the engine; the replaced one's proxy is shut down before the slot is unlocked.
void install_engine(std::shared_ptr<EngineInner> engine);
// Empties the slot and shuts the removed engine's proxy down (outside the lock).
void remove_engine();

}  // namespace zelvik::ffi
