// The bodies of the C functions, free of C types so that they can be tested directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "envelope.hpp"

namespace zelvik::ffi {

int32_t init_call(const char* config_json);
int32_t shutdown_call();
Outcome stats_call();
Outcome list_sources_call(const char* request);
Outcome resolve_source_call(const char* request);
Outcome invoke_resolver_call(const char* request);
Outcome select_fastest_call(const char* request);
int32_t close_session_call(const char* session_id);
Outcome prepare_playlist_rewrite_call(const char* request);
Outcome prepare_mp4_stream_call(const char* request);
Outcome parse_iptv_m3u_call(const char* m3u_text);
Outcome convert_subtitle_call(const uint8_t* data, std::size_t len, const char* hint);
Outcome sync_all_call(int32_t force);

}  // namespace zelvik::ffi
