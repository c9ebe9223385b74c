/*
 * Stands in for the engine client by writing down what it is asked and answering from what a test
 * has set up. A method adds an entry to `calls` before its first suspension, so the entry is there
 * as soon as the eager QCoro task hands control back. It then usually waits one timer turn and
 * answers from `sources` or from a handler such as `onResolve`. Where there is no handler to ask,
 * the task fails with a ZelvikEngineException, and the call stays on record.
 */
#include "zelvik/testkit/scripted_engine_client.hpp"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace zelvik::testkit {

namespace {

// The binding answers on a worker, so never within the caller's own turn.
QCoro::Task<> laterTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

// Marked noreturn so that coroutines with a result type may end in this call without a co_return;
// their co_await is what still makes them coroutines.
[[noreturn]] void notScripted(const std::string& function) {
    throw eb::ZelvikEngineException(function + ": not scripted");
}

}  // namespace

// Returns copies in call order, so the result stays usable when later calls make `calls` grow.
std::vector<ScriptedEngineClient::Call> ScriptedEngineClient::callsOf(const std::string& function) const {
    std::vector<Call> out;
    for (const auto& call : calls)
        if (call.function == function) out.push_back(call);
    return out;
}

eb::SourceDto ScriptedEngineClient::source(std::string id, std::string kind, std::vector<std::string> mediaTypes,
                                           std::int64_t priority, bool enabled) {
    eb::SourceDto s;
    s.id = id;
    // Both conditions are needed for "sports": kind "video" with media types {"sports"} gives it,
    // while kind "audio" with the same types gives "vod". This must run before `kind` and
    // `mediaTypes` are moved from below.
    s.domain = kind == "video" && std::count(mediaTypes.begin(), mediaTypes.end(), "sports") ? "sports" : "vod";
    s.kind = std::move(kind);
    s.runtime = "wasm";
    s.version = "1";
    s.displayName = id + " source";
    s.mediaTypes = std::move(mediaTypes);
    s.priority = priority;
    s.enabled = enabled;
    return s;
}

QCoro::Task<std::vector<eb::SourceDto>> ScriptedEngineClient::listSources(std::optional<std::string> kind,
                                                                         std::optional<std::string> mediaType) {
    // The slots are positional: function, source id, kind, media type, params, and last a free
    // text that holds a URL, body or session id in the other methods.
    calls.push_back({"listSources", {}, kind, mediaType, {}, {}});
    co_await laterTurn();
    // Read after the wait, as `sources` is, so a test can still change either one between making
    // the call and the next turn.
    if (failListSources) throw eb::ZelvikEngineException("source list unavailable");
    std::vector<eb::SourceDto> out;
    for (const auto& s : sources) {
        // An unset filter lets everything through and two set filters must both match. The order
        // of `sources` is kept, and neither `enabled` nor `priority` plays a part.
        if (kind && s.kind != *kind) continue;
        if (mediaType && std::find(s.mediaTypes.begin(), s.mediaTypes.end(), *mediaType) == s.mediaTypes.end())
            continue;
        out.push_back(s);
    }
    co_return out;
}

QCoro::Task<eb::PreparedStream> ScriptedEngineClient::resolveSource(std::string sourceId,
                                                                    std::optional<std::string> mediaType,
                                                                    boost::json::object params) {
    calls.push_back({"resolveSource", sourceId, {}, mediaType, params, {}});
    co_await laterTurn();
    // Looked up after the turn, so a handler installed just after the call is still used.
    if (!onResolve) notScripted("resolveSource");
    co_return onResolve(sourceId, mediaType, params);
}

QCoro::Task<boost::json::value> ScriptedEngineClient::invokeSource(std::string sourceId, boost::json::object params) {
    calls.push_back({"invokeSource", sourceId, {}, {}, params, {}});
    co_await laterTurn();
    if (!onInvoke) notScripted("invokeSource");
    co_return onInvoke(sourceId, params);
}

QCoro::Task<eb::SelectionOutcome> ScriptedEngineClient::selectFastestStream(
    std::vector<eb::StreamVariantDto> candidates, eb::StreamSelectionSpeed, std::int64_t,
    std::optional<std::int64_t> budgetMs, std::int64_t stage1Concurrency, eb::SelectionProgress) {
    // The candidates are recorded as their URLs joined by spaces, so "a" and "b" become "a b". The
    // budget and concurrency reach the handler but not the record; the unnamed arguments go
    // nowhere, so no progress is reported.
    std::string urls;
    for (const auto& c : candidates) urls += (urls.empty() ? "" : " ") + c.url;
    calls.push_back({"selectFastestStream", {}, {}, {}, {}, urls});
    co_await laterTurn();
    if (!onSelect) notScripted("selectFastestStream");
    co_return onSelect(candidates, budgetMs, stage1Concurrency);
}

QCoro::Task<eb::ProxySessionHandle> ScriptedEngineClient::preparePlaylistRewrite(std::string playlistBody,
                                                                                 std::optional<std::string>) {
    calls.push_back({"preparePlaylistRewrite", {}, {}, {}, {}, playlistBody});
    co_await laterTurn();
    notScripted("preparePlaylistRewrite");
}

QCoro::Task<eb::ProxySessionHandle> ScriptedEngineClient::prepareMp4Stream(std::string url, eb::Headers) {
    calls.push_back({"prepareMp4Stream", {}, {}, {}, {}, url});
    co_await laterTurn();
    notScripted("prepareMp4Stream");
}

QCoro::Task<> ScriptedEngineClient::closeSession(std::string sessionId) {
    calls.push_back({"closeSession", {}, {}, {}, {}, sessionId});
    // There is no timer turn here, so the close is settled when the call returns. The attempt is
    // recorded before the failure is thrown, which lets a test count failed closes too.
    if (std::find(failingCloses.begin(), failingCloses.end(), sessionId) != failingCloses.end())
        throw eb::ZelvikEngineException("close failed");
    co_return;
}

QCoro::Task<std::string> ScriptedEngineClient::convertSubtitle(std::string bytes) {
    calls.push_back({"convertSubtitle", {}, {}, {}, {}, bytes});
    co_await laterTurn();
    notScripted("convertSubtitle");
}

QCoro::Task<std::vector<eb::IptvChannelDto>> ScriptedEngineClient::parseIptvM3u(std::string text) {
    calls.push_back({"parseIptvM3u", {}, {}, {}, {}, text});
    co_await laterTurn();
    if (!onParseIptv) notScripted("parseIptvM3u");
    co_return onParseIptv(text);
}

QCoro::Task<eb::SyncAllResult> ScriptedEngineClient::syncAll() {
    calls.push_back({"syncAll", {}, {}, {}, {}, {}});
    co_await laterTurn();
    notScripted("syncAll");
}

}  // namespace zelvik::testkit
