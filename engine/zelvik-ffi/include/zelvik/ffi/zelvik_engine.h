/* The engine's C interface. Text-returning functions answer a JSON result envelope that the
 * caller gives back with zelvik_engine_free_string; integer functions answer a status
 * (0 success, -1 unusable argument, -2 no engine or an engine that cannot be built). */
#ifndef ZELVIK_ENGINE_H
#define ZELVIK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZELVIK_ENGINE_BUILDING)
#define ZELVIK_ENGINE_API __attribute__((visibility("default")))
#else
#define ZELVIK_ENGINE_API
#endif

ZELVIK_ENGINE_API int32_t zelvik_engine_init(const char* config_json);
ZELVIK_ENGINE_API int32_t zelvik_engine_shutdown(void);
ZELVIK_ENGINE_API char* zelvik_engine_stats(void);
ZELVIK_ENGINE_API char* zelvik_engine_list_sources(const char* request_json);
ZELVIK_ENGINE_API char* zelvik_engine_resolve_source(const char* request_json);
ZELVIK_ENGINE_API char* zelvik_engine_invoke_resolver(const char* request_json);
ZELVIK_ENGINE_API char* zelvik_engine_select_fastest(const char* request_json);
ZELVIK_ENGINE_API int32_t zelvik_engine_close_session(const char* session_id);
ZELVIK_ENGINE_API char* zelvik_engine_prepare_playlist_rewrite(const char* request_json);
ZELVIK_ENGINE_API char* zelvik_engine_prepare_mp4_stream(const char* request_json);
ZELVIK_ENGINE_API char* zelvik_engine_parse_iptv_m3u(const char* m3u_text);
ZELVIK_ENGINE_API char* zelvik_engine_convert_subtitle(const uint8_t* data, size_t len, const char* hint);
ZELVIK_ENGINE_API char* zelvik_engine_sync_all(int32_t force);
ZELVIK_ENGINE_API void zelvik_engine_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif /* ZELVIK_ENGINE_H */
