// ZelvikEngine: the engine's working components behind one value. The HTTP client, the guest
// runtime and the recipe evaluator are held by shared handles so that the proxy, the selection
// and every concurrent C call use one client (one per-host limit) and one module cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelvik/http/client.hpp"
#include "zelvik/http/limits.hpp"
#include "zelvik/media_tools/error.hpp"
#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/proxy/proxy.hpp"
#include "zelvik/recipe/error.hpp"
#include "zelvik/recipe/schema.hpp"
#include "zelvik/wasm/runtime.hpp"

namespace zelvik::recipe {
// A forward declaration is enough for a shared_ptr member, because the deleter is captured where
// the object is made, in facade.cpp. Code that calls into recipes() must include
// zelvik/recipe/eval.hpp itself.
class RecipeEngine;
}

namespace zelvik_engine {

// Copying an engine copies three handles, not what they point to: the copy uses the same client
// and sees the same loaded modules. Engines constructed separately share nothing. The methods are
// const because they never replace a handle, yet load_module on a const engine still changes the
// module cache behind wasm_.
class ZelvikEngine {
 public:
  // A client with the default options.
  ZelvikEngine();
  // Takes the client by value and moves it into shared const storage, so its configuration is
  // fixed from then on.
  static ZelvikEngine with_http_client(zelvik::http::ZelvikHttpClient client);
  static ZelvikEngine with_options(zelvik::http::HttpClientOptions options);

  // The three accessors return references to members, valid only while this engine lives. Copy the
  // shared_ptr to keep a component longer than the engine.
  const std::shared_ptr<const zelvik::http::ZelvikHttpClient>& http() const noexcept { return http_; }
  const std::shared_ptr<zelvik::wasm::WasmRuntime>& wasm() const noexcept { return wasm_; }
  const std::shared_ptr<const zelvik::recipe::RecipeEngine>& recipes() const noexcept { return recipes_; }

  // Starts another proxy over this facade's client and guest runtime; each call binds a new port.
  std::variant<zelvik::proxy::LocalMediaProxy, zelvik::proxy::ProxyError> start_proxy() const;

  // Makes the module available under this key to the keyed calls below. The cache belongs to this
  // engine's runtime, so loading in one engine does not help another.
  zelvik::wasm::Result<zelvik::wasm::ModuleMeta> load_module(const zelvik::wasm::ModuleKey& key,
                                                             std::string_view bytes,
                                                             std::string_view expected_sha256) const;
  // Needs an earlier load_module with the same key on this engine; an unknown key answers an error
  // result.
  zelvik::wasm::Result<std::string> invoke_resolver(const zelvik::wasm::ModuleKey& key,
                                                    std::string_view fn_name, std::string_view params,
                                                    std::string_view cfg,
                                                    const zelvik::http::RequestBudget& budget) const;
  zelvik::wasm::Result<std::string> decode_playlist(const zelvik::wasm::ModuleKey& key,
                                                    std::string_view playlist,
                                                    std::string_view params) const;
  // The key is passed as a view with its own length, so zero bytes inside it do not cut it short.
  zelvik::wasm::Result<std::string> decode_key(const zelvik::wasm::ModuleKey& key, std::string_view key_bytes,
                                               std::string_view params) const;
  zelvik::wasm::Result<std::string> decode_segment(const zelvik::wasm::ModuleKey& key,
                                                   std::string_view segment, std::uint64_t sequence,
                                                   std::string_view params) const;
  // Takes the module's bytes in place of a ModuleKey, so the caller has no key to choose for it.
  zelvik::wasm::Result<std::string> eval_provider_wasm(std::string_view module_bytes, std::string_view entry,
                                                       std::string_view input) const;

  zelvik::recipe::Result<zelvik::support::Json> execute_recipe(const zelvik::recipe::RecipeSpec& spec,
                                                               const zelvik::support::Json& params,
                                                               const zelvik::support::Json& cfg,
                                                               const zelvik::http::RequestBudget& budget) const;

  // Uses neither the client nor the runtime. The caller sets the output limit; the C interface
  // passes 16777216 bytes, which is 16 MiB.
  std::variant<std::string, zelvik_media_tools::MediaToolError> convert_subtitle(std::string_view bytes,
                                                                                 std::string_view hint,
                                                                                 std::uint64_t max_output_bytes) const;
  // There is no error alternative in the result: a caller gets a list of channels, possibly empty.
  std::vector<zelvik_media_tools::iptv::IptvChannel> parse_iptv(std::string_view m3u_text) const;

 private:
  // The other ways of making an engine end in this constructor, which is what guarantees that the
  // runtime and the recipe evaluator get the same client as http().
  explicit ZelvikEngine(std::shared_ptr<const zelvik::http::ZelvikHttpClient> http);

  // Must stay declared before the other two handles: members are initialised in declaration order,
  // and both are built from this one.
  std::shared_ptr<const zelvik::http::ZelvikHttpClient> http_;
  // Points to a non-const runtime, unlike its neighbours, because loading a module changes its
  // cache.
  std::shared_ptr<zelvik::wasm::WasmRuntime> wasm_;
  std::shared_ptr<const zelvik::recipe::RecipeEngine> recipes_;
};

}  // namespace zelvik_engine
