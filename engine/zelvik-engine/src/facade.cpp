/*
 * Builds the shared client, guest runtime and recipe evaluator, and forwards each call to the one
 * that does the work. Construction funnels into the private constructor, which makes the client
 * first and hands the same handle to the other two. Module calls go to the runtime, where a keyed
 * call depends on an earlier load under that key, and recipes go to the evaluator. Subtitle and
 * playlist parsing are free functions that touch no engine state. Results and errors pass through
 * unchanged, so callers see each component's own error type.
 */
#include "zelvik/engine/facade.hpp"

#include <utility>

#include "zelvik/media_tools/subtitles.hpp"
#include "zelvik/recipe/eval.hpp"

namespace zelvik_engine {

using namespace zelvik;

ZelvikEngine::ZelvikEngine() : ZelvikEngine(std::make_shared<const http::ZelvikHttpClient>()) {}

// The parameter is empty once it has been moved into http_, so the later initialisers must read
// http_ and not client. That is sound only because http_ is declared first in the class.
ZelvikEngine::ZelvikEngine(std::shared_ptr<const http::ZelvikHttpClient> client)
    : http_(std::move(client)),
      wasm_(std::make_shared<wasm::WasmRuntime>(http_)),
      recipes_(std::make_shared<const recipe::RecipeEngine>(http_)) {}

// The make_shared result selects the private constructor, so an engine made from a caller's client
// is wired exactly like a default one.
ZelvikEngine ZelvikEngine::with_http_client(http::ZelvikHttpClient client) {
  return ZelvikEngine(std::make_shared<const http::ZelvikHttpClient>(std::move(client)));
}

// Builds the client first and then takes the same path as with_http_client. Options {3, 2, ...}
// therefore show up as max_per_host 2 in http()->options().
ZelvikEngine ZelvikEngine::with_options(http::HttpClientOptions options) {
  return with_http_client(http::ZelvikHttpClient::with_options(options));
}

// Passes this engine's own handles, so fetches made by the proxy count against the same client,
// and decoders loaded through load_module are in the runtime the proxy uses. The caller receives
// the proxy itself and has to keep it; the engine holds no reference to it.
std::variant<proxy::LocalMediaProxy, proxy::ProxyError> ZelvikEngine::start_proxy() const {
  return proxy::LocalMediaProxy::start(http_, wasm_);
}

// The digest is handed to the runtime together with the bytes; this layer neither computes nor
// compares a hash.
wasm::Result<wasm::ModuleMeta> ZelvikEngine::load_module(const wasm::ModuleKey& key, std::string_view bytes,
                                                         std::string_view expected_sha256) const {
  return wasm_->load_module(key, bytes, expected_sha256);
}

// The budget is supplied per call by the caller and is not stored in the engine.
wasm::Result<std::string> ZelvikEngine::invoke_resolver(const wasm::ModuleKey& key, std::string_view fn_name,
                                                        std::string_view params, std::string_view cfg,
                                                        const http::RequestBudget& budget) const {
  return wasm_->invoke_resolver(key, fn_name, params, cfg, budget);
}

wasm::Result<std::string> ZelvikEngine::decode_playlist(const wasm::ModuleKey& key, std::string_view playlist,
                                                        std::string_view params) const {
  return wasm_->decode_playlist(key, playlist, params);
}

wasm::Result<std::string> ZelvikEngine::decode_key(const wasm::ModuleKey& key, std::string_view key_bytes,
                                                   std::string_view params) const {
  return wasm_->decode_key(key, key_bytes, params);
}

// The sequence number stays a 64-bit integer all the way to the runtime and is not folded into
// params.
wasm::Result<std::string> ZelvikEngine::decode_segment(const wasm::ModuleKey& key, std::string_view segment,
                                                       std::uint64_t sequence, std::string_view params) const {
  return wasm_->decode_segment(key, segment, sequence, params);
}

wasm::Result<std::string> ZelvikEngine::eval_provider_wasm(std::string_view module_bytes, std::string_view entry,
                                                           std::string_view input) const {
  return wasm_->eval_provider_wasm(module_bytes, entry, input);
}

recipe::Result<support::Json> ZelvikEngine::execute_recipe(const recipe::RecipeSpec& spec,
                                                           const support::Json& params,
                                                           const support::Json& cfg,
                                                           const http::RequestBudget& budget) const {
  return recipes_->execute(spec, params, cfg, budget);
}

// The limit is passed on as given; no default is applied here, so each caller must choose one.
std::variant<std::string, zelvik_media_tools::MediaToolError> ZelvikEngine::convert_subtitle(
    std::string_view bytes, std::string_view hint, std::uint64_t max_output_bytes) const {
  return zelvik_media_tools::subtitles::convert_subtitle_bytes(bytes, hint, max_output_bytes);
}

std::vector<zelvik_media_tools::iptv::IptvChannel> ZelvikEngine::parse_iptv(std::string_view m3u_text) const {
  return zelvik_media_tools::iptv::parse_m3u(m3u_text);
}

}  // namespace zelvik_engine
