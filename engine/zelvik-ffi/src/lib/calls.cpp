#include "calls.hpp"

#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "call_frame.hpp"
#include "zelvik/selector/request_json.hpp"
#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/proxy/hls.hpp"
#include "zelvik/proxy/proxy.hpp"
#include "zelvik/security/guard.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ffi {
namespace {

constexpr char kPlaylistType[] = "application/vnd.apple.mpegurl";

Outcome session_reply(const proxy::SessionInfo& info) {
  return Json{{"localUrl", info.local_url}, {"sessionId", info.session_id}};
}

Outcome registered(std::variant<proxy::SessionInfo, proxy::ProxyError> result) {
  if (auto* error = std::get_if<proxy::ProxyError>(&result)) return fail(err_text(error->message()));
  return session_reply(std::get<proxy::SessionInfo>(result));
}

// True for a URL that the proxy takes as a session's upstream (it checks scheme, host and
// credentials itself) but whose fetches its address guard refuses: local or internal host
// names, addresses that are not public.
bool upstream_guard_refuses(std::string_view text) {
  auto parsed = support::Url::parse(text);
  const auto* url = std::get_if<support::Url>(&parsed);
  if (url == nullptr || (url->scheme() != "https" && url->scheme() != "http") || !url->has_host() ||
      !url->username().empty() || !url->password().empty()) {
    return false;
  }
  return std::holds_alternative<security::SecurityError>(
      security::validate_url(url->href(), security::Schemes::http_and_https));
}

// An outside stream the player would otherwise open itself, served over plain http: its session
// may fetch over http too (the same address checks on every hop), but an https stream stays
// https throughout.
bool plain_http_upstream(std::string_view text) {
  auto parsed = support::Url::parse(text);
  const auto* url = std::get_if<support::Url>(&parsed);
  return url != nullptr && url->scheme() == "http";
}

// Two synchronisations of one domain must not overlap, also across engines sharing a cache.
std::mutex& sync_lock(std::string_view domain) {
  static std::mutex vod;
  static std::mutex sports;
  return domain == "vod" ? vod : sports;
}

}  // namespace

Outcome select_fastest_call(const char* request) {
  return with_request(request, [](EngineInner& engine, const Json& json) -> Outcome {
    namespace sel = zelvik_selector;
    auto read = sel::read_selection_request(
        json,
        [](const Json* value) -> std::variant<sel::HeaderPairs, std::string> {
          auto map = string_map(value);
          if (auto* error = std::get_if<std::string>(&map)) return std::move(*error);
          const auto& headers = std::get<HeaderMap>(map);
          return sel::HeaderPairs(headers.begin(), headers.end());
        },
        std::cerr);
    if (auto* error = std::get_if<std::string>(&read)) return fail(*error);
    auto& selection = std::get<sel::SelectionRequest>(read);
    // Decoders the candidates name, from either domain; a candidate whose decoder cannot be
    // loaded is still measured.
    for (const auto& variant : selection.variants) {
      if (!variant.proxy || !variant.proxy->decoder_id) continue;
      for (const char* domain : {"vod", "sports"}) {
        auto manifest = engine.store.load_manifest(domain);
        if (!manifest) continue;
        (void)engine.ensure_decoder_loaded(domain, manifest->decoders, *variant.proxy->decoder_id);
      }
    }
    // Each call has its own runtime, gone (threads joined) before the answer is written.
    std::optional<sel::SelectionRuntime> runtime;
    try {
      runtime.emplace();
    } catch (const std::exception&) {
      return fail("failed to start selection runtime");
    }
    const sel::StreamSelector selector(engine.facade.http(), engine.media_proxy);
    auto result = selector.select_best(*runtime, std::move(selection));
    runtime.reset();
    if (auto* error = std::get_if<sel::SelectorError>(&result)) return fail(error->message());
    return sel::selection_reply(std::get<sel::SelectionOutcome>(result));
  });
}

int32_t close_session_call(const char* session_id) {
  if (!is_text_argument(session_id) || *session_id == '\0') return -1;
  auto engine = take_engine();
  if (!engine) return -2;
  return engine->media_proxy.close_session(session_id) ? 0 : -1;
}

namespace {

// With "upstreamUrl" the call opens an HLS session of that playlist instead: the proxy fetches it
// at each request and rewrites every URI to its own routes, so each playlist, key and segment
// the stream names is fetched by the proxy through its address guard and the player reaches
// nothing else. "playlistBody" and "sessionId" are not read; the session's playlist can be
// replaced later by a call with its id and no upstream.
Outcome upstream_playlist_session(EngineInner& engine, const Json& req, std::string_view upstream) {
  auto headers = string_map(member(req, "headers"));
  if (auto* error = std::get_if<std::string>(&headers)) return fail(std::move(*error));
  if (upstream_guard_refuses(upstream)) return fail(proxy::ProxyError::blocked_upstream().message());
  proxy::SessionConfig config(proxy::SessionKind::Hls, std::string(upstream));
  for (auto& [name, value] : std::get<HeaderMap>(headers)) config.headers.emplace_back(name, value);
  config.allow_plain_http = plain_http_upstream(upstream);
  return registered(engine.media_proxy.register_session(std::move(config)));
}

// A body handed in is read like a fetched playlist, against the local URL it is served at: the app
// hands in what it read from the proxy, so every URI must be one of the proxy's URLs (written out
// absolute, as the player would resolve it). Any other URI would be fetched by the player past the
// address guard, and refuses the body.
std::variant<std::string, CallError> given_playlist(const proxy::LocalMediaProxy& media_proxy,
                                                    const std::string& local_url, std::string_view body) {
  proxy::HlsRewriteOptions options;
  options.proxy_base = media_proxy.base_url();
  options.proxy_urls_only = true;
  // No session has an id that does not fit in a URL.
  auto at = support::Url::parse(local_url);
  const auto* url = std::get_if<support::Url>(&at);
  if (url == nullptr) return fail(err_text(proxy::ProxyError::unknown_session().message()));
  auto rewritten = proxy::rewrite_playlist(options, body, *url);
  if (auto* refused = std::get_if<proxy::PlaylistRefusal>(&rewritten)) {
    return fail(err_text(proxy::ProxyError::upstream_failed("playlist refused: " + refused->reason).message()));
  }
  return std::get<std::string>(std::move(rewritten));
}

}  // namespace

Outcome prepare_playlist_rewrite_call(const char* request) {
  return with_request(request, [](EngineInner& engine, const Json& req) -> Outcome {
    if (const auto upstream = non_empty_string(req, "upstreamUrl")) return upstream_playlist_session(engine, req, *upstream);
    const auto body = non_empty_string(req, "playlistBody");
    if (!body) return fail("missing or empty " + support::quoted("playlistBody"));
    const proxy::LocalMediaProxy& media_proxy = engine.media_proxy;
    const std::string_view file = proxy::entry_file(proxy::SessionKind::Rewritten);
    if (const auto id = non_empty_string(req, "sessionId")) {
      const proxy::SessionInfo info{std::string(*id),
                                    media_proxy.base_url() + "/s/" + std::string(*id) + "/" + std::string(file)};
      auto playlist = given_playlist(media_proxy, info.local_url, *body);
      if (auto* error = std::get_if<CallError>(&playlist)) return std::move(*error);
      if (auto refused = media_proxy.set_static_body(*id, file, std::get<std::string>(std::move(playlist)),
                                                     kPlaylistType)) {
        return fail(err_text(refused->message()));
      }
      return session_reply(info);
    }
    // The session's id is part of the URL its relative URIs resolve against, so the body is stored
    // under the entry file's name once the session exists (it answers before the entry route and
    // this never-fetched upstream). Whether a body is refused does not depend on the id: it is
    // checked first, so that a refused one makes no session (nor pushes out the oldest).
    const std::string any_local_url = media_proxy.base_url() + "/s/0000000000000000/" + std::string(file);
    if (auto checked = given_playlist(media_proxy, any_local_url, *body); auto* error = std::get_if<CallError>(&checked)) {
      return std::move(*error);
    }
    auto made = media_proxy.register_session(
        proxy::SessionConfig(proxy::SessionKind::Rewritten, "http://127.0.0.1/" + std::string(file)));
    if (auto* error = std::get_if<proxy::ProxyError>(&made)) return fail(err_text(error->message()));
    const auto& info = std::get<proxy::SessionInfo>(made);
    auto playlist = std::get<std::string>(given_playlist(media_proxy, info.local_url, *body));
    if (auto refused = media_proxy.set_static_body(info.session_id, file, std::move(playlist), kPlaylistType)) {
      media_proxy.close_session(info.session_id);
      return fail(err_text(refused->message()));
    }
    return session_reply(info);
  });
}

Outcome prepare_mp4_stream_call(const char* request) {
  return with_request(request, [](EngineInner& engine, const Json& req) -> Outcome {
    const auto url = non_empty_string(req, "url");
    if (!url) return fail("missing or empty " + support::quoted("url"));
    if (const Json* is_apple = member(req, "isApple"); is_apple != nullptr && !is_apple->is_boolean()) {
      return fail(support::quoted("isApple") + " must be a boolean");
    }
    auto headers = string_map(member(req, "headers"));
    if (auto* error = std::get_if<std::string>(&headers)) return fail(std::move(*error));
    // A session whose every fetch would be refused could only fail in the player.
    if (upstream_guard_refuses(*url)) return fail(proxy::ProxyError::blocked_upstream().message());
    proxy::SessionConfig config(proxy::SessionKind::Mp4, std::string(*url));
    for (auto& [name, value] : std::get<HeaderMap>(headers)) config.headers.emplace_back(name, value);
    config.allow_plain_http = plain_http_upstream(*url);
    return registered(engine.media_proxy.register_session(std::move(config)));
  });
}

Outcome parse_iptv_m3u_call(const char* m3u_text) {
  if (!is_text_argument(m3u_text)) return fail("invalid argument");
  auto engine = take_engine();
  if (!engine) return fail(kNoEngine);
  Json channels = Json::array();
  for (const auto& channel : engine->facade.parse_iptv(m3u_text)) {
    Json item;
    to_json(item, channel);
    channels.push_back(std::move(item));
  }
  return Json{{"channels", std::move(channels)}};
}

Outcome convert_subtitle_call(const uint8_t* data, std::size_t len, const char* hint) {
  if (!is_text_argument(hint)) return fail("invalid argument");
  if (data == nullptr && len > 0) return fail("invalid argument");
  auto engine = take_engine();
  if (!engine) return fail(kNoEngine);
  constexpr std::uint64_t kSubtitleOutputCap = 16777216;
  const std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : len);
  auto converted = engine->facade.convert_subtitle(bytes, hint, kSubtitleOutputCap);
  if (auto* error = std::get_if<zelvik_media_tools::MediaToolError>(&converted)) {
    return fail(err_text(error->display_text()));
  }
  return Json{{"text", std::move(std::get<std::string>(converted))}};
}

Outcome sync_all_call(int32_t force) {
  auto engine = take_engine();
  if (!engine) return fail(kNoEngine);
  Json domains = Json::array();
  for (const char* domain : {"vod", "sports"}) {
    auto synced = [&] {
      std::lock_guard lock(sync_lock(domain));
      return engine->store.sync_domain(engine->edge_base_url, domain, force != 0);
    }();
    if (synced) {
      domains.push_back(Json{{"domain", domain},
                             {"ok", true},
                             {"resolverCount", synced->resolvers.size()},
                             {"revision", synced->manifest_revision}});
    } else {
      domains.push_back(Json{{"domain", domain}, {"error", err_text(synced.error().to_string())}, {"ok", false}});
    }
  }
  return Json{{"domains", std::move(domains)}};
}

}  // namespace zelvik::ffi
