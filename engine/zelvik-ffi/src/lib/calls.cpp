#include "calls.hpp"

#include <string_view>

#include "engine_slot.hpp"
#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/media_tools/subtitles.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ffi {
namespace {

const char kNoEngine[] = "engine not initialized";

// Reads a JSON request, then takes the engine: a request that cannot be read reports its fault
// even when no engine runs.
template <class Work>
Outcome with_request(const char* request, Work&& work) {
  auto parsed = parse_request(request);
  if (auto* error = std::get_if<CallError>(&parsed)) return *error;
  auto engine = take_engine();
  if (!engine) return fail(kNoEngine);
  return work(*engine, std::get<Json>(parsed));
}

bool is_text_argument(const char* text) {
  return text != nullptr && support::is_valid_utf8(std::string_view(text));
}

CallError unavailable(std::string_view what) {
  return fail(std::string(what) + " is not available in this build");
}

}  // namespace

int32_t init_call(const char* config_json) {
  auto built = build_engine(config_json);
  if (const int* status = std::get_if<int>(&built)) return *status;
  install_engine(std::move(std::get<std::shared_ptr<EngineInner>>(built)));
  return 0;
}

int32_t shutdown_call() {
  remove_engine();
  return 0;
}

Outcome stats_call() {
  auto engine = take_engine();
  if (!engine) return fail(kNoEngine);
  Json proxy = {{"activeSessions", 0}, {"decodeErrors", 0}, {"port", 0},
                {"segmentsDecoded", 0}, {"warmEntries", 0}};
  Json domains = {{"sports", nullptr}, {"vod", nullptr}};
  return Json{{"domains", domains}, {"initialized", true}, {"proxy", proxy}};
}

Outcome list_sources_call(const char* request) {
  const char* effective = request == nullptr ? "{}" : request;
  return with_request(effective, [](EngineInner&, const Json&) -> Outcome {
    return unavailable("the resolver store");
  });
}

Outcome resolve_source_call(const char* request) {
  return with_request(request, [](EngineInner&, const Json&) -> Outcome {
    return unavailable("resolving");
  });
}

Outcome invoke_resolver_call(const char* request) {
  return with_request(request, [](EngineInner&, const Json&) -> Outcome {
    return unavailable("resolving");
  });
}

Outcome select_fastest_call(const char* request) {
  return with_request(request, [](EngineInner&, const Json&) -> Outcome {
    return unavailable("stream selection");
  });
}

int32_t close_session_call(const char* session_id) {
  if (!is_text_argument(session_id) || *session_id == '\0') return -1;
  if (!take_engine()) return -2;
  return -1;  // no proxy session can exist without the media proxy
}

Outcome prepare_playlist_rewrite_call(const char* request) {
  return with_request(request, [](EngineInner&, const Json&) -> Outcome {
    return unavailable("the media proxy");
  });
}

Outcome prepare_mp4_stream_call(const char* request) {
  return with_request(request, [](EngineInner&, const Json&) -> Outcome {
    return unavailable("the media proxy");
  });
}

Outcome parse_iptv_m3u_call(const char* m3u_text) {
  if (!is_text_argument(m3u_text)) return fail("invalid argument");
  if (!take_engine()) return fail(kNoEngine);
  Json channels = Json::array();
  for (const auto& channel : zelvik_media_tools::iptv::parse_m3u(m3u_text)) {
    Json item;
    to_json(item, channel);
    channels.push_back(std::move(item));
  }
  return Json{{"channels", std::move(channels)}};
}

Outcome convert_subtitle_call(const uint8_t* data, std::size_t len, const char* hint) {
  if (!is_text_argument(hint)) return fail("invalid argument");
  if (data == nullptr && len > 0) return fail("invalid argument");
  if (!take_engine()) return fail(kNoEngine);
  constexpr std::uint64_t kSubtitleOutputCap = 16777216;
  const std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : len);
  auto converted = zelvik_media_tools::subtitles::convert_subtitle_bytes(bytes, hint, kSubtitleOutputCap);
  if (auto* error = std::get_if<zelvik_media_tools::MediaToolError>(&converted)) {
    return fail(err_text(error->display_text()));
  }
  return Json{{"text", std::move(std::get<std::string>(converted))}};
}

Outcome sync_all_call(int32_t force) {
  if (!take_engine()) return fail(kNoEngine);
  return unavailable("resolver synchronisation");
}

}  // namespace zelvik::ffi
