// A stand-in for libzelvik_engine.so: exports the fourteen engine functions, answers each
// from a script the test sets through the zelvik_fake_engine_* control functions, logs
// every call with its thread, and counts the strings it handed out and got back.
// Building with ZELVIK_FAKE_OMIT_<NAME> leaves one engine symbol out.
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Step {
    std::optional<std::string> reply;  // none: answer a null pointer
    std::int32_t status = 0;
    std::int32_t delayMs = 0;
    bool used = false;
};

struct Call {
    std::string function;
    std::string request;
    std::int64_t length = -1;  // convert_subtitle's byte count
    bool dataPresent = false;  // convert_subtitle got a non-null buffer
    std::string hint;
    std::uint64_t thread = 0;
};

std::mutex g_mutex;
std::map<std::string, std::deque<Step>> g_scripts;
std::vector<Call> g_calls;
std::set<const char*> g_outstanding;
std::int64_t g_badFrees = 0;
std::int64_t g_nullFrees = 0;

std::uint64_t threadId() { return static_cast<std::uint64_t>(pthread_self()); }

// The next step of a function's script; the last step repeats.
Step nextStep(const std::string& function, Call call) {
    Step step;
    {
        std::lock_guard lock(g_mutex);
        call.function = function;
        call.thread = threadId();
        g_calls.push_back(std::move(call));
        auto it = g_scripts.find(function);
        if (it == g_scripts.end() || it->second.empty()) {
            step.reply = R"({"ok":false,"error":"not scripted"})";
        } else {
            // A repeating last step gives way to steps added after it was used.
            auto& steps = it->second;
            while (steps.size() > 1 && steps.front().used) steps.pop_front();
            steps.front().used = true;
            step = steps.front();
            if (steps.size() > 1) steps.pop_front();
        }
    }
    if (step.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
    return step;
}

char* answer(const std::string& function, Call call) {
    Step step = nextStep(function, std::move(call));
    if (!step.reply) return nullptr;
    char* out = static_cast<char*>(std::malloc(step.reply->size() + 1));
    std::memcpy(out, step.reply->c_str(), step.reply->size() + 1);
    std::lock_guard lock(g_mutex);
    g_outstanding.insert(out);
    return out;
}

std::int32_t status(const std::string& function, Call call) { return nextStep(function, std::move(call)).status; }

Call withRequest(const char* text) {
    Call call;
    call.request = text == nullptr ? "<null>" : text;
    return call;
}

}  // namespace

// --- control --------------------------------------------------------------------------

FAKE_EXPORT void zelvik_fake_engine_reset(void) {
    std::lock_guard lock(g_mutex);
    g_scripts.clear();
    g_calls.clear();
    g_badFrees = 0;
    g_nullFrees = 0;
    // Strings still out stay counted: a test that forgot one should see it.
}

// Appends a step to `function`'s script ("init", "list_sources", ...): a reply text (NULL
// answers a null pointer) for text functions, a status for integer ones.
FAKE_EXPORT void zelvik_fake_engine_script(const char* function, const char* reply, std::int32_t status,
                                           std::int32_t delay_ms) {
    std::lock_guard lock(g_mutex);
    Step step;
    if (reply != nullptr) step.reply = reply;
    step.status = status;
    step.delayMs = delay_ms;
    g_scripts[function].push_back(std::move(step));
}

FAKE_EXPORT std::size_t zelvik_fake_engine_call_count(void) {
    std::lock_guard lock(g_mutex);
    return g_calls.size();
}

// Copies out call `index`; the strings stay valid until the next reset.
FAKE_EXPORT int zelvik_fake_engine_call(std::size_t index, const char** function, const char** request,
                                        std::int64_t* length, int* data_present, const char** hint,
                                        std::uint64_t* thread) {
    std::lock_guard lock(g_mutex);
    if (index >= g_calls.size()) return 0;
    const Call& call = g_calls[index];
    *function = call.function.c_str();
    *request = call.request.c_str();
    *length = call.length;
    *data_present = call.dataPresent ? 1 : 0;
    *hint = call.hint.c_str();
    *thread = call.thread;
    return 1;
}

FAKE_EXPORT std::int64_t zelvik_fake_engine_outstanding(void) {
    std::lock_guard lock(g_mutex);
    return static_cast<std::int64_t>(g_outstanding.size());
}

FAKE_EXPORT std::int64_t zelvik_fake_engine_bad_frees(void) {
    std::lock_guard lock(g_mutex);
    return g_badFrees;
}

FAKE_EXPORT std::int64_t zelvik_fake_engine_null_frees(void) {
    std::lock_guard lock(g_mutex);
    return g_nullFrees;
}

// --- the engine's functions -------------------------------------------------------------

FAKE_EXPORT std::int32_t zelvik_engine_init(const char* config) { return status("init", withRequest(config)); }

#ifndef ZELVIK_FAKE_OMIT_SHUTDOWN
FAKE_EXPORT std::int32_t zelvik_engine_shutdown(void) { return status("shutdown", Call{}); }
#endif

#ifndef ZELVIK_FAKE_OMIT_STATS
FAKE_EXPORT char* zelvik_engine_stats(void) { return answer("stats", Call{}); }
#endif

FAKE_EXPORT char* zelvik_engine_sync_all(std::int32_t force) {
    Call call;
    call.request = std::to_string(force);
    return answer("sync_all", std::move(call));
}

FAKE_EXPORT char* zelvik_engine_list_sources(const char* request) {
    return answer("list_sources", withRequest(request));
}
FAKE_EXPORT char* zelvik_engine_resolve_source(const char* request) {
    return answer("resolve_source", withRequest(request));
}
FAKE_EXPORT char* zelvik_engine_invoke_resolver(const char* request) {
    return answer("invoke_resolver", withRequest(request));
}
FAKE_EXPORT char* zelvik_engine_select_fastest(const char* request) {
    return answer("select_fastest", withRequest(request));
}
FAKE_EXPORT std::int32_t zelvik_engine_close_session(const char* id) {
    return status("close_session", withRequest(id));
}
FAKE_EXPORT char* zelvik_engine_prepare_playlist_rewrite(const char* request) {
    return answer("prepare_playlist_rewrite", withRequest(request));
}
FAKE_EXPORT char* zelvik_engine_prepare_mp4_stream(const char* request) {
    return answer("prepare_mp4_stream", withRequest(request));
}
FAKE_EXPORT char* zelvik_engine_parse_iptv_m3u(const char* text) {
    return answer("parse_iptv_m3u", withRequest(text));
}

FAKE_EXPORT char* zelvik_engine_convert_subtitle(const std::uint8_t* data, std::size_t len, const char* hint) {
    Call call;
    if (data != nullptr) call.request.assign(reinterpret_cast<const char*>(data), len);
    call.length = static_cast<std::int64_t>(len);
    call.dataPresent = data != nullptr;
    call.hint = hint == nullptr ? "<null>" : hint;
    return answer("convert_subtitle", std::move(call));
}

FAKE_EXPORT void zelvik_engine_free_string(char* text) {
    {
        std::lock_guard lock(g_mutex);
        if (text == nullptr) {
            ++g_nullFrees;
            return;
        }
        if (g_outstanding.erase(text) == 0) {
            ++g_badFrees;
            return;  // not ours, or freed before: never hand it to free()
        }
    }
    std::free(text);
}
