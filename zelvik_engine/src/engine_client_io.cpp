/*
 * Loads the native engine library at run time and offers its C functions as typed coroutines. init
 * opens the library, sends the configuration and starts the engine on the calling thread. After
 * that, a text-returning operation builds its request and hands it to a pool thread, where an
 * IsolateCaller makes the blocking C call, decodes the JSON reply and gives the string back to the
 * engine. The awaiting coroutine resumes with the decoded object and turns it into its result, or
 * rethrows what the worker caught. closeSession uses no worker: it calls through the engine's own
 * bindings on the caller's thread.
 */
#include "zelvik/engine_binding/engine_client_io.hpp"

#include "bindings.hpp"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#ifndef ZELVIK_EDGE_BASE_URL
// A build may define its own base; this one applies otherwise, and init falls back to it when
// edgeBase is empty.
#define ZELVIK_EDGE_BASE_URL "https://edge.zelvik.tv"
#endif

namespace zelvik::engine_binding {
namespace json = boost::json;

const char* edgeBaseUrl() { return ZELVIK_EDGE_BASE_URL; }

// Status -2 with the text "native engine init failed" reads "ZelvikEngineException(-2): native
// engine init failed"; without a status the parentheses are left out.
std::string ZelvikEngineException::toString() const {
    if (m_code) return "ZelvikEngineException(" + std::to_string(*m_code) + "): " + what();
    return std::string("ZelvikEngineException: ") + what();
}

// what() holds just the message, so the two known types are tested first to get their prefix, and
// the engine's type its status as well.
std::string errorText(const std::exception& error) {
    if (const auto* engine = dynamic_cast<const ZelvikEngineException*>(&error)) return engine->toString();
    if (dynamic_cast<const FormatError*>(&error) != nullptr) return std::string("FormatError: ") + error.what();
    return error.what();
}

// Rethrowing is the way to get at the exception behind the pointer, which must not be null.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return "unknown error";
    }
}

// The switch has no default, so a compiler can warn about a new enumerator; balanced and any value
// outside the enum reach the final return.
const char* wireText(StreamSelectionSpeed speed) {
    switch (speed) {
        case StreamSelectionSpeed::fast: return "fast";
        case StreamSelectionSpeed::thorough: return "thorough";
        case StreamSelectionSpeed::balanced: break;
    }
    return "balanced";
}

// --- library ---------------------------------------------------------------------------

namespace {

// dlerror gives null when nothing has failed since it was last read, hence the fallback. The text
// is copied into the string before another dl call can replace it.
std::string loaderError(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}

// The cast takes the function type from the slot and nothing checks it against the library, so the
// slot's declared type must match the C signature.
template <typename Function>
void bind(void* handle, const char* name, Function& slot) {
    // Drops an error left by earlier calls, so that the text read after a failed lookup belongs to
    // this symbol.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) throw LibraryLoadError(loaderError(name));
    slot = reinterpret_cast<Function>(symbol);
}

}  // namespace

ZelvikEngineBindings::ZelvikEngineBindings(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded afterwards.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) throw LibraryLoadError(loaderError("cannot open the engine library"));
    // The destructor does not run for an object whose constructor throws, so a missing symbol has
    // to close the handle here.
    try {
        // Shutdown and stats are required although the app never calls them.
        std::int32_t (*shutdown)() = nullptr;
        char* (*stats)() = nullptr;
        bind(m_handle, "zelvik_engine_init", init);
        bind(m_handle, "zelvik_engine_shutdown", shutdown);
        bind(m_handle, "zelvik_engine_sync_all", syncAll);
        bind(m_handle, "zelvik_engine_list_sources", listSources);
        bind(m_handle, "zelvik_engine_resolve_source", resolveSource);
        bind(m_handle, "zelvik_engine_invoke_resolver", invokeResolver);
        bind(m_handle, "zelvik_engine_select_fastest", selectFastest);
        bind(m_handle, "zelvik_engine_prepare_playlist_rewrite", preparePlaylistRewrite);
        bind(m_handle, "zelvik_engine_prepare_mp4_stream", prepareMp4Stream);
        bind(m_handle, "zelvik_engine_close_session", closeSession);
        bind(m_handle, "zelvik_engine_parse_iptv_m3u", parseIptvM3u);
        bind(m_handle, "zelvik_engine_convert_subtitle", convertSubtitle);
        bind(m_handle, "zelvik_engine_stats", stats);
        bind(m_handle, "zelvik_engine_free_string", freeString);
    } catch (...) {
        dlclose(m_handle);
        throw;
    }
}

// The handle cannot be null here, as the constructor throws in that case. The function pointers
// may dangle afterwards, so no call may still be running through this object.
ZelvikEngineBindings::~ZelvikEngineBindings() { dlclose(m_handle); }

// --- envelope --------------------------------------------------------------------------

json::object decodeEnvelope(const char* reply, const std::string& label) {
    // Tested before parsing, because the parser would read through the pointer. The reply stays
    // the caller's to free; the decoded object holds its own copies of the strings.
    if (reply == nullptr) throw ZelvikEngineException("the native engine returned no " + label);
    json::parse_options options;
    options.max_depth = 1024;  // guest results may nest deeper than the parser's default of 32
    boost::system::error_code ec;
    json::value decoded = json::parse(reply, ec, json::storage_ptr(), options);
    if (ec) throw ZelvikEngineException("invalid " + label + " JSON: " + ec.message());
    if (!decoded.is_object()) throw ZelvikEngineException("invalid " + label + " payload from the engine");
    json::object& map = decoded.get_object();
    const json::value* ok = map.if_contains("ok");
    // Nothing but the boolean true counts as success: 1 and "true" go on to the error branch. The
    // whole object is returned, "ok" included, and is moved because map only refers into decoded.
    if (ok != nullptr && ok->is_bool() && ok->get_bool()) return std::move(map);
    const json::value* error = map.if_contains("error");
    // The engine's own text is passed on unchanged. An error that is not a string, such as 7, gets
    // the general message below.
    if (error != nullptr && error->is_string()) throw ZelvikEngineException(std::string(error->get_string()));
    throw ZelvikEngineException("native engine call failed (" + label + ")");
}

// --- one call on a worker ------------------------------------------------------------

json::object IsolateCaller::decodeAndFree(char* reply, const std::string& label) {
    // The reply is freed once on either path, and after decoding, since decodeEnvelope reads it.
    // What it returns does not point into the reply.
    try {
        json::object decoded = decodeEnvelope(reply, label);
        m_bindings.freeString(reply);
        return decoded;
    } catch (...) {
        m_bindings.freeString(reply);  // a null reply is passed too; the engine ignores it
        throw;
    }
}

// The key picks the C function and the label just names the reply in error texts. The serialized
// text is a local, so it outlives the blocking call that reads it.
json::object IsolateCaller::callJsonObject(const json::object& request, JsonCallKey key, const std::string& label) {
    const std::string text = json::serialize(request);
    ZelvikEngineBindings::JsonCall call = nullptr;
    // A new key needs its own case: call would otherwise still be null when it is used below.
    switch (key) {
        case JsonCallKey::listSources: call = m_bindings.listSources; break;
        case JsonCallKey::resolveSource: call = m_bindings.resolveSource; break;
        case JsonCallKey::invokeResolver: call = m_bindings.invokeResolver; break;
        case JsonCallKey::selectFastestStream: call = m_bindings.selectFastest; break;
        case JsonCallKey::preparePlaylistRewrite: call = m_bindings.preparePlaylistRewrite; break;
        case JsonCallKey::prepareMp4Stream: call = m_bindings.prepareMp4Stream; break;
    }
    return decodeAndFree(call(text.c_str()), label);
}

json::object IsolateCaller::convertSubtitle(const std::string& bytes, const std::string& hint) {
    // The engine gets a real buffer even for no bytes.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    // The length is that of the input, not of the buffer: empty input gives a one-byte buffer and
    // length 0. Zero bytes inside the subtitle get through, as the length travels beside the data.
    return decodeAndFree(m_bindings.convertSubtitle(buffer.data(), bytes.size(), hint.c_str()), "converted subtitle");
}

// The playlist goes over as a plain C string, so the engine sees it up to the first zero byte.
json::object IsolateCaller::parseIptvM3u(const std::string& text) {
    return decodeAndFree(m_bindings.parseIptvM3u(text.c_str()), "IPTV channels");
}

json::object IsolateCaller::syncAll(std::int32_t force) {
    return decodeAndFree(m_bindings.syncAll(force), "sync result");
}

// --- the engine ---------------------------------------------------------------------------

namespace {

// Workers keep nothing between calls; the pool only saves thread start-ups. Its size lets
// a selection's concurrent enumeration run side by side. Never destroyed: quitting the app
// must not wait for an engine call still in flight.
QThreadPool& workerPool() {
    // A function-local static is set up once even if two threads make the first call together.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // With 64 calls running, a further one waits in the pool's queue until a thread is free.
        p->setMaxThreadCount(64);
        // A thread idle for 5000 ms ends; a later call starts a new one.
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// Once the work has run, exactly one of the two members is set. The optional also allows a T
// without a default constructor.
template <typename T>
struct WorkerResult {
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs `work` on a pool thread and resumes the caller on its own thread with the result.
template <typename T, typename Work>
QCoro::Task<T> onWorker(Work work) {
    using Result = std::shared_ptr<WorkerResult<T>>;
    // The work is moved into a lambda that is not mutable, so it must be callable as const. The
    // result travels in a shared_ptr, which makes copying it out of the future cheap and lets the
    // value be moved out at the end.
    QFuture<Result> future = QtConcurrent::run(&workerPool(), [work = std::move(work)]() {
        auto result = std::make_shared<WorkerResult<T>>();
        try {
            result->value.emplace(work());
        } catch (...) {
            // Carrying the exception as a pointer keeps its type, so that a ZelvikEngineException
            // or FormatError reaches the caller as itself and not wrapped by the future.
            result->error = std::current_exception();
        }
        return result;
    });
    // The calling thread is free while the engine works; it needs a running event loop for the
    // coroutine to be resumed.
    Result result = co_await future;
    if (result->error) std::rethrow_exception(result->error);
    co_return std::move(*result->value);
}

// Not a coroutine: the caller awaits the worker's task itself. (Temporaries inside a
// co_await expression are destroyed twice by GCC 12, so every await here is of a named task.)
QCoro::Task<json::object> callJsonObjectInIsolate(std::string libraryPath, json::object request, JsonCallKey key,
                                                  std::string label) {
    // Everything the worker needs is moved into the work, so it shares no data with the calling
    // thread.
    auto work = [libraryPath = std::move(libraryPath), request = std::move(request), key, label = std::move(label)] {
        // Lives until the reply has been decoded and freed, because freeing goes through its
        // bindings.
        IsolateCaller caller(libraryPath);
        return caller.callJsonObject(request, key, label);
    };
    return onWorker<json::object>(std::move(work));
}

// Gives null for an absent key and for a value that is not an array, so callers need one check.
// The pointer leads into map and is valid as long as map is.
const json::array* listField(const json::object& map, const char* key) {
    const json::value* value = map.if_contains(key);
    return value != nullptr && value->is_array() ? &value->get_array() : nullptr;
}

}  // namespace

// Holding the bindings for the engine's whole life keeps the library loaded between calls, and
// with it the state that init set up there.
ZelvikEngine::ZelvikEngine(std::string libraryPath, std::unique_ptr<ZelvikEngineBindings> bindings)
    : m_libraryPath(std::move(libraryPath)), m_bindings(std::move(bindings)) {}

ZelvikEngine::~ZelvikEngine() = default;

// Blocks until the native init returns. An engine object exists only after status 0; on any other
// outcome the caller gets a ZelvikEngineException.
std::shared_ptr<ZelvikEngine> ZelvikEngine::init(const std::string& libraryPath, const std::string& bundledDir,
                                                 const std::string& cacheDir, const std::string& edgeBase) {
    std::unique_ptr<ZelvikEngineBindings> bindings;
    try {
        bindings = std::make_unique<ZelvikEngineBindings>(libraryPath);
    } catch (const std::exception& e) {
        // Turns a loader failure into the exception type callers already handle. It carries no
        // status, which tells it from a failed native init.
        throw ZelvikEngineException(std::string("failed to load libzelvik_ffi: ") + e.what());
    }
    json::object config;
    config["cacheDir"] = cacheDir;
    config["bundledDir"] = bundledDir;
    config["edgeBaseUrl"] = edgeBase.empty() ? std::string(edgeBaseUrl()) : edgeBase;
    config["allowLoopback"] = false;
    const std::string text = json::serialize(config);
    const std::int32_t status = bindings->init(text.c_str());
    // Leaving by this throw destroys the bindings, which closes the library again.
    if (status != 0) throw ZelvikEngineException("native engine init failed", status);
    return std::shared_ptr<ZelvikEngine>(new ZelvikEngine(libraryPath, std::move(bindings)));
}

// Parameters are taken by value because the coroutine outlives the call expression. An absent
// filter is left out of the request, so no filters at all send {}.
QCoro::Task<std::vector<SourceDto>> ZelvikEngine::listSources(std::optional<std::string> kind,
                                                              std::optional<std::string> mediaType) {
    json::object request;
    if (kind) request["kind"] = *kind;
    if (mediaType) request["mediaType"] = *mediaType;
    auto call = callJsonObjectInIsolate(m_libraryPath, std::move(request), JsonCallKey::listSources, "source list");
    const json::object reply = co_await call;
    const json::array* sources = listField(reply, "sources");
    if (sources == nullptr) throw ZelvikEngineException("invalid source list payload");
    std::vector<SourceDto> out;
    // An item that is not an object is skipped, but an object with a bad field makes fromJson
    // throw and the whole call fails.
    for (const auto& item : *sources)
        if (item.is_object()) out.push_back(SourceDto::fromJson(item.get_object()));
    co_return out;
}

QCoro::Task<PreparedStream> ZelvikEngine::resolveSource(std::string sourceId, std::optional<std::string> mediaType,
                                                        json::object params) {
    json::object request;
    request["sourceId"] = sourceId;
    request["params"] = std::move(params);
    // An absent media type is sent as null here, whereas listSources leaves the key out.
    request["mediaType"] = mediaType ? json::value(*mediaType) : json::value(nullptr);
    auto call = callJsonObjectInIsolate(m_libraryPath, std::move(request),
                                                                JsonCallKey::resolveSource, "prepared stream");
    const json::object reply = co_await call;
    co_return PreparedStream::fromJson(reply);
}

QCoro::Task<json::value> ZelvikEngine::invokeSource(std::string sourceId, json::object params) {
    json::object request;
    request["sourceId"] = sourceId;
    request["params"] = std::move(params);
    auto call = callJsonObjectInIsolate(m_libraryPath, std::move(request),
                                                                JsonCallKey::invokeResolver, "invoke result");
    const json::object reply = co_await call;
    const json::value* result = reply.if_contains("result");
    // A missing key is an error, while a JSON null is a valid result and is returned as such.
    if (result == nullptr) throw ZelvikEngineException("invalid invoke payload: no result");
    co_return *result;
}

QCoro::Task<SelectionOutcome> ZelvikEngine::selectFastestStream(std::vector<StreamVariantDto> candidates,
                                                                StreamSelectionSpeed speed,
                                                                std::int64_t preferredResolution,
                                                                std::optional<std::int64_t> budgetMs,
                                                                std::int64_t stage1Concurrency,
                                                                SelectionProgress onProgress) {
    const int total = static_cast<int>(candidates.size());
    // The task starts running when it is created, so this first report comes before the function
    // returns to its caller.
    if (onProgress) onProgress(0, total);
    json::array sources;
    for (const auto& candidate : candidates) sources.push_back(candidate.toJson());
    json::object request;
    request["sources"] = std::move(sources);
    request["speed"] = wireText(speed);
    request["expectedMinutes"] = 0;
    request["preferredResolution"] = preferredResolution;
    if (budgetMs) request["budgetMs"] = *budgetMs;
    request["stage1Concurrency"] = stage1Concurrency;
    auto call = callJsonObjectInIsolate(m_libraryPath, std::move(request),
                                                                JsonCallKey::selectFastestStream, "selection outcome");
    const json::object reply = co_await call;
    // Decoded before the second report: with 3 candidates a good call reports 0 of 3 and then 3 of
    // 3, and a failed call or a bad payload stays at 0 of 3.
    SelectionOutcome outcome = SelectionOutcome::fromJson(reply);
    if (onProgress) onProgress(total, total);
    co_return outcome;
}

QCoro::Task<ProxySessionHandle> ZelvikEngine::preparePlaylistRewrite(std::string playlistBody,
                                                                     std::optional<std::string> sessionId) {
    json::object request;
    request["playlistBody"] = playlistBody;
    if (sessionId) request["sessionId"] = *sessionId;
    auto call = callJsonObjectInIsolate(m_libraryPath, std::move(request),
                                                                JsonCallKey::preparePlaylistRewrite, "playlist rewrite");
    const json::object reply = co_await call;
    co_return ProxySessionHandle::fromJson(reply);
}

// Uses the same C function as preparePlaylistRewrite; the request differs, with upstreamUrl and
// headers in place of playlistBody and sessionId.
QCoro::Task<ProxySessionHandle> ZelvikEngine::prepareHlsSession(std::string upstreamUrl, Headers headers) {
    json::object headerMap;
    for (const auto& [name, value] : headers) headerMap[name] = value;
    json::object request;
    request["upstreamUrl"] = upstreamUrl;
    request["headers"] = std::move(headerMap);
    auto call = callJsonObjectInIsolate(m_libraryPath, std::move(request), JsonCallKey::preparePlaylistRewrite,
                                        "HLS session");
    const json::object reply = co_await call;
    co_return ProxySessionHandle::fromJson(reply);
}

QCoro::Task<ProxySessionHandle> ZelvikEngine::prepareMp4Stream(std::string url, Headers headers) {
    json::object headerMap;
    for (const auto& [name, value] : headers) headerMap[name] = value;
    json::object request;
    request["url"] = url;
    request["headers"] = std::move(headerMap);
    request["isApple"] = true;
    auto call = callJsonObjectInIsolate(m_libraryPath, std::move(request),
                                                                JsonCallKey::prepareMp4Stream, "MP4 stream");
    const json::object reply = co_await call;
    co_return ProxySessionHandle::fromJson(reply);
}

// Has no co_await, so the native call blocks the calling thread. A non-zero status still reaches
// the caller through the task, as an exception with the status as its code.
QCoro::Task<> ZelvikEngine::closeSession(std::string sessionId) {
    const std::int32_t status = m_bindings->closeSession(sessionId.c_str());
    if (status != 0) throw ZelvikEngineException("failed to close session " + sessionId, status);
    co_return;
}

QCoro::Task<std::string> ZelvikEngine::convertSubtitle(std::string bytes) {
    // The path is copied into the work, so the worker reads no member of the engine object.
    auto call = onWorker<json::object>([path = m_libraryPath, bytes = std::move(bytes)] {
        IsolateCaller caller(path);
        return caller.convertSubtitle(bytes, "xz");
    });
    const json::object reply = co_await call;
    const json::value* text = reply.if_contains("text");
    if (text == nullptr || !text->is_string()) throw ZelvikEngineException("invalid subtitle payload: no text");
    co_return std::string(text->get_string());
}

QCoro::Task<std::vector<IptvChannelDto>> ZelvikEngine::parseIptvM3u(std::string text) {
    auto call = onWorker<json::object>([path = m_libraryPath, text = std::move(text)] {
        IsolateCaller caller(path);
        return caller.parseIptvM3u(text);
    });
    const json::object reply = co_await call;
    const json::array* channels = listField(reply, "channels");
    if (channels == nullptr) throw ZelvikEngineException("invalid IPTV payload: no channels");
    std::vector<IptvChannelDto> out;
    // Same rule as in listSources: the 7 in [{...},7] is dropped, but a channel without a
    // streamUrl fails the whole playlist.
    for (const auto& item : *channels)
        if (item.is_object()) out.push_back(IptvChannelDto::fromJson(item.get_object()));
    co_return out;
}

// One domain that synced is enough for success; the domains that failed stay in the result with
// their errors.
QCoro::Task<SyncAllResult> ZelvikEngine::syncAll() {
    auto call = onWorker<json::object>([path = m_libraryPath] {
        IsolateCaller caller(path);
        return caller.syncAll(0);
    });
    const json::object reply = co_await call;
    const json::array* domains = listField(reply, "domains");
    if (domains == nullptr) throw ZelvikEngineException("invalid sync payload: no domains");
    SyncAllResult result;
    for (const auto& item : *domains)
        if (item.is_object()) result.domains.push_back(SyncDomainResult::fromJson(item.get_object()));
    if (result.hasSuccess()) co_return result;
    // Has to come before the next line, which reads the first element. A list such as [1,"x"] ends
    // here too, as its items were skipped.
    if (result.domains.empty()) throw ZelvikEngineException("no OTA domains configured");
    // The first domain speaks for all: if it has no error text, the general message is used even
    // when a later domain has one.
    throw ZelvikEngineException(result.domains.front().error.value_or("OTA sync failed"));
}

}  // namespace zelvik::engine_binding
