// The binding of the engine library's C interface: opens libzelvik_engine by path, runs
// init and close-session on the calling (UI) thread and every other call on a short-lived
// background worker that binds the library itself, makes one call, decodes the reply and
// frees the returned string.
#pragma once

#include "zelvik/engine_binding/models.hpp"

#include <qcoro/qcorotask.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::engine_binding {

// The one error of the binding: a text and, for failed native statuses, the status.
class ZelvikEngineException : public std::runtime_error {
public:
    explicit ZelvikEngineException(const std::string& error, std::optional<std::int32_t> code = std::nullopt)
        : std::runtime_error(error), m_code(code) {}
    const std::optional<std::int32_t>& code() const { return m_code; }
    // "ZelvikEngineException: text" or "ZelvikEngineException(code): text".
    std::string toString() const;

private:
    std::optional<std::int32_t> m_code;
};

// The dynamic loader's refusal to open the library or find a symbol.
class LibraryLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The printed form of any error the binding raises, as log lines append it.
std::string errorText(const std::exception& error);
std::string errorText(const std::exception_ptr& error);

// The engine's speed names; the app's own setting of the same name maps onto it by value.
enum class StreamSelectionSpeed { fast, balanced, thorough };
const char* wireText(StreamSelectionSpeed speed);

using SelectionProgress = std::function<void(int done, int total)>;

class ZelvikEngineBindings;

class ZelvikEngine {
public:
    // Opens and binds the library at `libraryPath` and starts the engine with the two
    // directories and the edge content service's base (empty: the build's). Raises
    // ZelvikEngineException.
    static std::shared_ptr<ZelvikEngine> init(const std::string& libraryPath, const std::string& bundledDir,
                                              const std::string& cacheDir, const std::string& edgeBase = {});
    ~ZelvikEngine();
    ZelvikEngine(const ZelvikEngine&) = delete;
    ZelvikEngine& operator=(const ZelvikEngine&) = delete;

    QCoro::Task<std::vector<SourceDto>> listSources(std::optional<std::string> kind = std::nullopt,
                                                    std::optional<std::string> mediaType = std::nullopt);
    QCoro::Task<PreparedStream> resolveSource(std::string sourceId, std::optional<std::string> mediaType,
                                              boost::json::object params);
    QCoro::Task<boost::json::value> invokeSource(std::string sourceId, boost::json::object params);
    QCoro::Task<SelectionOutcome> selectFastestStream(std::vector<StreamVariantDto> candidates,
                                                      StreamSelectionSpeed speed, std::int64_t preferredResolution,
                                                      std::optional<std::int64_t> budgetMs,
                                                      std::int64_t stage1Concurrency, SelectionProgress onProgress);
    QCoro::Task<ProxySessionHandle> preparePlaylistRewrite(std::string playlistBody,
                                                           std::optional<std::string> sessionId = std::nullopt);
    QCoro::Task<ProxySessionHandle> prepareMp4Stream(std::string url, Headers headers);
    // An HLS session of the playlist at `upstreamUrl` (its local URL serves it rewritten): the
    // engine makes every fetch the stream leads to, through its address guard.
    QCoro::Task<ProxySessionHandle> prepareHlsSession(std::string upstreamUrl, Headers headers);
    // On the calling thread.
    QCoro::Task<> closeSession(std::string sessionId);
    QCoro::Task<std::string> convertSubtitle(std::string bytes);
    QCoro::Task<std::vector<IptvChannelDto>> parseIptvM3u(std::string text);
    QCoro::Task<SyncAllResult> syncAll();

    const std::string& libraryPath() const { return m_libraryPath; }

private:
    ZelvikEngine(std::string libraryPath, std::unique_ptr<ZelvikEngineBindings> bindings);

    std::string m_libraryPath;
    std::unique_ptr<ZelvikEngineBindings> m_bindings;  // opened by init; serves closeSession
};

// The build's base address of the edge content service, sent at init unless another is given.
const char* edgeBaseUrl();

}  // namespace zelvik::engine_binding
