#include "calls.hpp"

#include <string_view>

#include "call_frame.hpp"
#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/media_tools/subtitles.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ffi {
namespace {

CallError unavailable(std::string_view what) {
  return fail(std::string(what) + " is not available in this build");
}

}  // namespace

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
