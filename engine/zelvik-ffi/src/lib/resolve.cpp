// Resolve and invoke: running a source's resolver and turning its output into a stream.
#include <optional>
#include <string>
#include <utility>

#include "call_frame.hpp"
#include "calls.hpp"
#include "sources.hpp"
#include "zelvik/recipe/schema.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ffi {
namespace {

constexpr std::size_t kResolveBudget = 16;
constexpr char kResolverEntryName[] = "invoke_resolver";

// Compact JSON text of a value; the writer refuses only malformed text inside strings.
std::optional<std::string> json_text(const Json& value) {
  // The throw becomes an empty result here so that prepare can say whether the params or the
  // config failed.
  try {
    return support::write_json(value);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// What resolve and invoke share: the request read, the source found and enabled, the params
// enriched and written out, the budget made.
struct Prepared {
  std::string source_id;
  FoundSource found;
  // The params are kept in two forms: a recipe reads this JSON value, while the guest and the
  // decoder session get params_text. Both are taken after enrichment, so they agree.
  Json params;
  std::string params_text;
  // Read by the guest path only; a recipe is given the entry's config as JSON.
  std::string config_text;
  http::RequestBudget budget{kResolveBudget};
};

// Checks the request before searching the manifests, so a malformed one fails without touching the
// store. Both resolve and invoke start here and treat a returned error as the final answer.
std::variant<Prepared, CallError> prepare(const EngineInner& engine, const Json& request) {
  auto source_id = non_empty_string(request, "sourceId");
  if (!source_id) return fail("missing or empty " + support::quoted("sourceId"));
  // Optional. It only decides which domain is searched first and does not filter: a source of
  // another media type is still found.
  const auto media_type = string_member(request, "mediaType");

  Json params = Json::object();
  if (const Json* given = member(request, "params")) {
    if (!given->is_object()) return fail(support::quoted("params") + " must be an object");
    params = *given;
  }
  // Runs after the caller's params are copied in, because it fills in only what they leave out.
  enrich_host_params(params);

  auto found = engine.find_source(*source_id, media_type);
  if (!found) return fail("unknown source " + support::quoted(*source_id));
  // The search stops at the first domain that has the id, so a disabled entry there ends the call
  // even if the other domain lists the same id.
  if (!found->entry.enabled) return fail("source " + support::quoted(*source_id) + " is disabled");

  auto params_text = json_text(params);
  if (!params_text) return fail("params are not JSON-serializable");
  // Must come before the source is moved into the result below.
  auto config_text = json_text(found->entry.config);
  if (!config_text) return fail("source config is not JSON-serializable");

  Prepared prepared{std::string(*source_id), std::move(*found), std::move(params), std::move(*params_text),
                    std::move(*config_text)};
  return prepared;
}

// Reads the resolver's module from the store, loads it and runs its resolver entry.
std::variant<std::string, CallError> run_guest(const EngineInner& engine, const Prepared& p) {
  // The bytes are read from the store on each call, before the facade is asked to load the module
  // under its key.
  auto bytes = engine.store.load_module_bytes(p.found.domain, p.found.entry);
  if (!bytes) return fail(err_text(bytes.error().to_string()));
  // The key carries the domain as well as the id, so a source id present in both domains names two
  // separate modules.
  const auto key = wasm::ModuleKey::resolver(p.found.domain, p.source_id);
  auto loaded = engine.facade.load_module(key, *bytes, p.found.entry.sha256);
  if (!loaded) return fail(err_text(loaded.error().message()));
  auto output = engine.facade.invoke_resolver(key, kResolverEntryName, p.params_text, p.config_text, p.budget);
  if (!output) return fail(err_text(output.error().message()));
  return std::move(*output);
}

struct Stream {
  std::string url;
  HeaderMap headers;
  std::optional<std::string> decoder_id;
};

// Runs the guest, parses its output and picks out address, headers and decoder. The first step
// that fails ends the chain with its error. The decoder comes from the output, or else from the
// entry's required one.
std::variant<Stream, CallError> resolve_guest(const EngineInner& engine, const Prepared& p) {
  auto output_bytes = run_guest(engine, p);
  if (auto* error = std::get_if<CallError>(&output_bytes)) return *error;
  auto output = parse_guest_output(std::get<std::string>(output_bytes));
  if (auto* error = std::get_if<CallError>(&output)) return *error;
  const Json& value = std::get<Json>(output);
  auto url = extract_stream_url(value);
  if (auto* error = std::get_if<CallError>(&url)) return *error;
  auto headers = string_map(member(value, "headers"));
  if (auto* error = std::get_if<std::string>(&headers)) return fail(std::move(*error));
  return Stream{std::move(std::get<std::string>(url)), std::move(std::get<HeaderMap>(headers)),
                guest_proxy_decoder(value, p.found.entry.required_decoder)};
}

// Here the stored artifact is a recipe description rather than a guest module, so it is read as a
// spec and evaluated by the facade. Unlike the guest path, only "url" is accepted as the address.
std::variant<Stream, CallError> resolve_recipe(const EngineInner& engine, const Prepared& p) {
  auto bytes = engine.store.load_module_bytes(p.found.domain, p.found.entry);
  if (!bytes) return fail(err_text(bytes.error().to_string()));
  auto spec = recipe::read_recipe_spec(*bytes);
  // The reader's own error is dropped; the caller gets this fixed text.
  if (!std::holds_alternative<recipe::RecipeSpec>(spec)) return fail("invalid recipe artifact");
  auto output = engine.facade.execute_recipe(std::get<recipe::RecipeSpec>(spec), p.params, p.found.entry.config,
                                             p.budget);
  if (!output) return fail(err_text(output.error().message()));
  const Json& value = *output;
  auto url = non_empty_string(value, "url");
  if (!url) return fail("recipe output missing " + support::quoted("url"));
  auto headers = string_map(member(value, "headers"));
  if (auto* error = std::get_if<std::string>(&headers)) return fail(std::move(*error));
  // A recipe names its decoder explicitly, the empty id included; the entry's required decoder
  // is not a fall-back here.
  std::optional<std::string> decoder_id;
  if (const Json* proxy = member(value, "proxy")) {
    if (auto id = string_member(*proxy, "decoderId")) decoder_id = std::string(*id);
  }
  return Stream{std::string(*url), std::move(std::get<HeaderMap>(headers)), std::move(decoder_id)};
}

Json header_object(const HeaderMap& headers) {
  // Starts as an object so that a stream without headers gives {} and not null.
  Json object = Json::object();
  for (const auto& [name, value] : headers) object[name] = value;
  return object;
}

}  // namespace

// An empty result means the decoder is ready; a text means it is not. The given domain and decoder
// table must belong together, since the table's entry is used to read the module from that
// domain's store.
std::optional<std::string> EngineInner::ensure_decoder_loaded(
    std::string_view domain, const std::map<std::string, ota::ModuleEntry>& decoders,
    std::string_view decoder_id) const {
  // The first module loaded under an id stays, whichever domain it came from.
  if (media_proxy.decoder_capabilities(decoder_id)) return std::nullopt;
  auto it = decoders.find(std::string(decoder_id));
  if (it == decoders.end()) return "unknown decoder " + support::quoted(decoder_id);
  auto bytes = store.load_module_bytes(domain, it->second);
  if (!bytes) return err_text(bytes.error().to_string());
  auto loaded = media_proxy.load_decoder(decoder_id, *bytes, it->second.sha256);
  // The loader's message is wrapped as a proxy error first, so the caller sees the same wording as
  // for other decoder failures, and is then redacted.
  if (!loaded) return err_text(proxy::ProxyError::decoder_failed(loaded.error().message()).message());
  return std::nullopt;
}

std::variant<proxy::SessionInfo, std::string> EngineInner::register_decoded_session(
    std::string_view stream_url, std::string_view decoder_id, std::string decoder_params,
    const HeaderMap& headers) const {
  proxy::SessionConfig config(proxy::SessionKind::Hls, std::string(stream_url));
  // Copied from the map, so the session gets the headers in ascending name order.
  config.headers.assign(headers.begin(), headers.end());
  config.decoder_params = std::move(decoder_params);
  config.decoder_id = std::string(decoder_id);
  auto registered = media_proxy.register_session(std::move(config));
  if (auto* error = std::get_if<proxy::ProxyError>(&registered)) return err_text(error->message());
  return std::move(std::get<proxy::SessionInfo>(registered));
}

// Prepares the request, runs the source by its runtime, then decides what the player should open.
// Without a decoder that is the upstream address itself. With one, the decoder is loaded, a proxy
// session is registered and the session's local address is given. A failure in the decoder steps
// fails the whole call; there is no retreat to the plain address.
Outcome resolve_source_call(const char* request) {
  return with_request(request, [](EngineInner& engine, const Json& req) -> Outcome {
    auto prepared = prepare(engine, req);
    if (auto* error = std::get_if<CallError>(&prepared)) return *error;
    const Prepared& p = std::get<Prepared>(prepared);

    // Only a placeholder: both known runtimes overwrite it, and an unknown one returns before it
    // is read.
    std::variant<Stream, CallError> resolved = fail("");
    if (p.found.entry.runtime == "wasm") {
      resolved = resolve_guest(engine, p);
    } else if (p.found.entry.runtime == "recipe") {
      resolved = resolve_recipe(engine, p);
    } else {
      return fail("unsupported runtime " + support::quoted(p.found.entry.runtime));
    }
    if (auto* error = std::get_if<CallError>(&resolved)) return *error;
    Stream& stream = std::get<Stream>(resolved);

    // "upstreamUrl" and "headers" describe the resolved stream in both cases; only "url" and
    // "sessionId" depend on whether a decoder is used.
    Json reply = {{"headers", header_object(stream.headers)},
                  {"sourceId", p.source_id},
                  {"upstreamUrl", stream.url}};
    // Tests whether an id is present, not whether it has text: an empty id from a recipe still
    // takes the decoder path and must be found like another id.
    if (!stream.decoder_id) {
      reply["url"] = stream.url;
      reply["sessionId"] = nullptr;
      return reply;
    }
    // The decoder table is the one from the manifest that held the source, so a source cannot name
    // a decoder that only the other domain lists, unless the proxy already holds that id.
    if (auto error = engine.ensure_decoder_loaded(p.found.domain, p.found.manifest.decoders, *stream.decoder_id)) {
      return fail(std::move(*error));
    }
    // The decoder gets the very text the guest resolver was given, with the same "nowMs" and
    // "entropySeed", so both work from equal values.
    auto session = engine.register_decoded_session(stream.url, *stream.decoder_id, p.params_text, stream.headers);
    if (auto* error = std::get_if<std::string>(&session)) return fail(std::move(*error));
    auto& info = std::get<proxy::SessionInfo>(session);
    // The player opens the proxy's address; the session id is what the caller needs later to refer
    // to this session.
    reply["url"] = info.local_url;
    reply["sessionId"] = info.session_id;
    return reply;
  });
}

// Shares prepare and run_guest with resolve but does not interpret the output: no address is
// required, no decoder is loaded and no session is made.
Outcome invoke_resolver_call(const char* request) {
  return with_request(request, [](EngineInner& engine, const Json& req) -> Outcome {
    auto prepared = prepare(engine, req);
    if (auto* error = std::get_if<CallError>(&prepared)) return *error;
    const Prepared& p = std::get<Prepared>(prepared);
    // run_guest loads the artifact as a guest module, which a recipe is not, so other runtimes
    // must be turned away before it.
    if (p.found.entry.runtime != "wasm") {
      return fail("generic invoke not supported for runtime " + support::quoted(p.found.entry.runtime) +
                  " (source " + support::quoted(p.source_id) + ")");
    }
    auto output_bytes = run_guest(engine, p);
    if (auto* error = std::get_if<CallError>(&output_bytes)) return *error;
    auto output = parse_guest_output(std::get<std::string>(output_bytes));
    if (auto* error = std::get_if<CallError>(&output)) return *error;
    // Nested under "result" so that the guest's own members, an "ok" among them, cannot collide
    // with those of the envelope.
    return Json{{"result", std::move(std::get<Json>(output))}};
  });
}

}  // namespace zelvik::ffi
