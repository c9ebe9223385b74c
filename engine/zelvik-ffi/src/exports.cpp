// The fourteen exported C functions. Each text-returning body runs under a fault guard, so an
// unexpected failure answers the "internal panic" envelope instead of unwinding into the caller.
#include <cstdlib>
#include <exception>

#include "lib/calls.hpp"
#include "zelvik/ffi/zelvik_engine.h"

#ifdef ZELVIK_ENGINE_TEST_HOOKS
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "lib/engine_slot.hpp"
#include "test_network_hook.hpp"
#include "zelvik/support/base64.hpp"
#endif

using namespace zelvik::ffi;

namespace {

#ifdef ZELVIK_ENGINE_TEST_HOOKS
// Test builds only: makes the next call of one named function fail inside its guard.
std::mutex g_fault_mutex;
// Empty means that no fault is armed. Read and written only under g_fault_mutex.
std::string g_fault_target;

// Fires once: the target is cleared before the throw, so the next call of the same function runs
// normally. Calls of other functions leave the fault armed. The lock is released as the exception
// unwinds.
void maybe_fault(const char* name) {
  std::lock_guard lock(g_fault_mutex);
  if (!g_fault_target.empty() && g_fault_target == name) {
    g_fault_target.clear();
    throw std::runtime_error("injected fault");
  }
}
#else
inline void maybe_fault(const char*) {}
#endif

// The body's Outcome is turned into text inside the try, so a failure while building the envelope
// is caught as well as one in the body. The function is noexcept, so an exception that got past
// the handlers would end the process.
template <class Body>
char* guarded(const char* name, Body&& body) noexcept {
  try {
    maybe_fault(name);
    return envelope(body());
  } catch (...) {
    // Building the error text can itself throw, for example when memory has run out. Null is then
    // the last answer left, so C callers must be ready for it.
    try {
      return json_error("internal panic");
    } catch (...) {
      return nullptr;
    }
  }
}

// An integer has no room for an error text, so each export picks the status that stands for a
// fault: -2 for init, 0 for shutdown and -1 for close_session.
template <class Body>
int32_t guarded_status(const char* name, int32_t on_fault, Body&& body) noexcept {
  try {
    maybe_fault(name);
    return body();
  } catch (...) {
    return on_fault;
  }
}

}  // namespace

extern "C" {

#ifdef ZELVIK_ENGINE_TEST_HOOKS
// The name must equal the string an export passes to its guard, such as zelvik_engine_stats. Null
// or an empty name disarms a pending fault.
ZELVIK_ENGINE_API void zelvik_engine_test_inject_fault(const char* function_name) {
  std::lock_guard lock(g_fault_mutex);
  g_fault_target = function_name ? function_name : "";
}

// Init as zelvik_engine_init does, trusting one test key (standard base64 of 32 bytes) in place
// of the production keys, so that trees signed at test time verify.
ZELVIK_ENGINE_API int32_t zelvik_engine_test_init_trusting(const char* config_json, const char* key_id,
                                                           const char* public_key_base64) {
  auto decoded = zelvik::support::base64_decode(public_key_base64, zelvik::support::Base64Alphabet::Standard,
                                                zelvik::support::Base64Padding::Canonical);
  auto* bytes = std::get_if<std::string>(&decoded);
  // Text that does not decode and a key of the wrong length both answer -1. The length check also
  // keeps the copy below within the fixed-size key: 32 bytes are 44 characters of padded base64.
  if (bytes == nullptr || bytes->size() != 32) return -1;
  zelvik::ota::Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Only the pinned keys are replaced; the rest of the environment keeps its defaults.
  EngineEnvironment environment;
  environment.pinned_keys = zelvik::ota::PinnedKeys::from_raw_bytes({{key_id, key}});
  auto built = build_engine(config_json, environment);
  // A build failure returns its status before install_engine is reached, so only a fully built
  // engine is installed.
  if (const int* status = std::get_if<int>(&built)) return *status;
  install_engine(std::move(std::get<std::shared_ptr<EngineInner>>(built)));
  return 0;
}

// The next zelvik_engine_init runs on a test network (see test_network_hook.hpp): 0, or -1.
ZELVIK_ENGINE_API int32_t zelvik_engine_test_use_network(const char* config_json) {
  return set_pending_test_network(config_json);
}
#endif

int32_t zelvik_engine_init(const char* config_json) {
  return guarded_status("zelvik_engine_init", -2, [&] {
#ifdef ZELVIK_ENGINE_TEST_HOOKS
    // A value means a test network was pending and has already decided the outcome, so the
    // ordinary init is skipped. Without one, init continues as in a normal build.
    if (auto status = init_on_pending_test_network(config_json)) return *status;
#endif
    return init_call(config_json);
  });
}

int32_t zelvik_engine_shutdown(void) {
  return guarded_status("zelvik_engine_shutdown", 0, [] { return shutdown_call(); });
}

char* zelvik_engine_stats(void) {
  return guarded("zelvik_engine_stats", [] { return stats_call(); });
}

// Capturing by reference is fine in these exports because the guard runs the body before
// returning; the request pointer only has to stay valid for the length of the call.
char* zelvik_engine_list_sources(const char* request_json) {
  return guarded("zelvik_engine_list_sources", [&] { return list_sources_call(request_json); });
}

char* zelvik_engine_resolve_source(const char* request_json) {
  return guarded("zelvik_engine_resolve_source", [&] { return resolve_source_call(request_json); });
}

char* zelvik_engine_invoke_resolver(const char* request_json) {
  return guarded("zelvik_engine_invoke_resolver", [&] { return invoke_resolver_call(request_json); });
}

// Blocks until the measurement is over: the call's own selection runtime is torn down before the
// reply is written.
char* zelvik_engine_select_fastest(const char* request_json) {
  return guarded("zelvik_engine_select_fastest", [&] { return select_fastest_call(request_json); });
}

int32_t zelvik_engine_close_session(const char* session_id) {
  return guarded_status("zelvik_engine_close_session", -1, [&] { return close_session_call(session_id); });
}

// A request with a non-empty upstreamUrl opens a session that fetches that playlist. Otherwise
// playlistBody is required, and sessionId decides between replacing an existing session's playlist
// and making a new session.
char* zelvik_engine_prepare_playlist_rewrite(const char* request_json) {
  return guarded("zelvik_engine_prepare_playlist_rewrite",
                 [&] { return prepare_playlist_rewrite_call(request_json); });
}

char* zelvik_engine_prepare_mp4_stream(const char* request_json) {
  return guarded("zelvik_engine_prepare_mp4_stream", [&] { return prepare_mp4_stream_call(request_json); });
}

// Takes the playlist text itself, not a JSON request. Null or text that is not valid UTF-8 answers
// "invalid argument".
char* zelvik_engine_parse_iptv_m3u(const char* m3u_text) {
  return guarded("zelvik_engine_parse_iptv_m3u", [&] { return parse_iptv_m3u_call(m3u_text); });
}

// Null data is accepted only with a length of 0, and hint must be non-null UTF-8 even when it is
// empty.
char* zelvik_engine_convert_subtitle(const uint8_t* data, size_t len, const char* hint) {
  return guarded("zelvik_engine_convert_subtitle", [&] { return convert_subtitle_call(data, len, hint); });
}

// Any non-zero value forces. A domain that fails is reported in its own entry with ok false, so
// the call as a whole can succeed while a domain did not.
char* zelvik_engine_sync_all(int32_t force) {
  return guarded("zelvik_engine_sync_all", [&] { return sync_all_call(force); });
}

// Accepts null, since free ignores it, so a caller can pass back whatever a text-returning export
// answered. Each text may be given back only once.
void zelvik_engine_free_string(char* text) { std::free(text); }

}  // extern "C"
