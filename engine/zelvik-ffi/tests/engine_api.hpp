// The engine library opened with dlopen, the way the app uses it: every export bound by name.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zelvik/support/json.hpp"

namespace zelvik::ffi::testing {

// Function table for the engine library, filled once by the constructor, which throws as soon as
// the library or one export is missing, so a constructed object has each pointer set. Every char*
// reply belongs to the library: pass it once to take or json, which hand it back through
// free_string.
struct EngineApi {
  void* handle = nullptr;
  int32_t (*init)(const char*);
  int32_t (*shutdown)();
  char* (*stats)();
  char* (*list_sources)(const char*);
  char* (*resolve_source)(const char*);
  char* (*invoke_resolver)(const char*);
  char* (*select_fastest)(const char*);
  int32_t (*close_session)(const char*);
  char* (*prepare_playlist_rewrite)(const char*);
  char* (*prepare_mp4_stream)(const char*);
  char* (*parse_iptv_m3u)(const char*);
  char* (*convert_subtitle)(const uint8_t*, size_t, const char*);
  char* (*sync_all)(int32_t);
  void (*free_string)(char*);

  explicit EngineApi(const char* path) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails at
    // open and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global scope,
    // which is why they are looked up through the handle.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(dlerror());
    bind(init, "zelvik_engine_init");
    bind(shutdown, "zelvik_engine_shutdown");
    bind(stats, "zelvik_engine_stats");
    bind(list_sources, "zelvik_engine_list_sources");
    bind(resolve_source, "zelvik_engine_resolve_source");
    bind(invoke_resolver, "zelvik_engine_invoke_resolver");
    bind(select_fastest, "zelvik_engine_select_fastest");
    bind(close_session, "zelvik_engine_close_session");
    bind(prepare_playlist_rewrite, "zelvik_engine_prepare_playlist_rewrite");
    bind(prepare_mp4_stream, "zelvik_engine_prepare_mp4_stream");
    bind(parse_iptv_m3u, "zelvik_engine_parse_iptv_m3u");
    bind(convert_subtitle, "zelvik_engine_convert_subtitle");
    bind(sync_all, "zelvik_engine_sync_all");
    bind(free_string, "zelvik_engine_free_string");
  }

  // F is deduced from the member, so the cast gives dlsym's untyped address that member's type.
  // Neither compiler nor linker compares it with the library: a changed export signature has to be
  // changed above by hand.
  template <class F>
  void bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    if (!fn) throw std::runtime_error(std::string("missing ") + name);
  }

  // Takes a reply: returns its text and gives it back to the library.
  std::string take(char* reply) const {
    // The marker is not valid JSON, so a null reply given to json throws with "<null>" in its
    // message.
    if (!reply) return "<null>";
    std::string text(reply);
    free_string(reply);
    return text;
  }

  support::Json json(char* reply) const {
    const std::string text = take(reply);
    auto parsed = support::parse_json(text);
    if (!parsed) throw std::runtime_error("reply is not JSON: " + text);
    return *parsed;
  }

  // The length travels with the pointer, so the bytes may hold NULs and need no terminator.
  std::string convert(std::string_view bytes, const char* hint) const {
    return take(convert_subtitle(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), hint));
  }
};

}  // namespace zelvik::ffi::testing
