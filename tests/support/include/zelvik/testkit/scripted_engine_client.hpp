// An in-process ZelvikEngineClient for the app's service tests: lists the sources it is given
// (filtered by kind and media type as the engine does), answers resolve, invoke and M3U parse
// from handlers the test sets, logs every call, and answers on a later turn of the event loop,
// as the binding's workers do. An operation without a handler fails with "not scripted".
#pragma once

#include "core/services/zelvik_engine_client.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::testkit {

namespace eb = zelvik::engine_binding;

class ScriptedEngineClient : public zelvik::app::ZelvikEngineClient {
public:
    struct Call {
        std::string function;  // "listSources", "resolveSource", "invokeSource", "parseIptvM3u", ...
        std::string sourceId;
        std::optional<std::string> kind;
        std::optional<std::string> mediaType;
        boost::json::object params;
        std::string text;
    };

    std::vector<eb::SourceDto> sources;
    bool failListSources = false;
    std::function<eb::PreparedStream(const std::string& sourceId, const std::optional<std::string>& mediaType,
                                      const boost::json::object& params)>
        onResolve;
    std::function<boost::json::value(const std::string& sourceId, const boost::json::object& params)> onInvoke;
    std::function<std::vector<eb::IptvChannelDto>(const std::string& text)> onParseIptv;
    // The fastest-stream measurement; sees the candidates and the call's budget and concurrency.
    std::function<eb::SelectionOutcome(const std::vector<eb::StreamVariantDto>& candidates,
                                       std::optional<std::int64_t> budgetMs, std::int64_t stage1Concurrency)>
        onSelect;
    // closeSession fails for these ids (the call is still logged).
    std::vector<std::string> failingCloses;

    std::vector<Call> calls;
    std::vector<Call> callsOf(const std::string& function) const;

    // A source record as the engine lists it.
    static eb::SourceDto source(std::string id, std::string kind, std::vector<std::string> mediaTypes,
                                std::int64_t priority, bool enabled = true);

    QCoro::Task<std::vector<eb::SourceDto>> listSources(std::optional<std::string> kind,
                                                        std::optional<std::string> mediaType) override;
    QCoro::Task<eb::PreparedStream> resolveSource(std::string sourceId, std::optional<std::string> mediaType,
                                                  boost::json::object params) override;
    QCoro::Task<boost::json::value> invokeSource(std::string sourceId, boost::json::object params) override;
    QCoro::Task<eb::SelectionOutcome> selectFastestStream(std::vector<eb::StreamVariantDto> candidates,
                                                          eb::StreamSelectionSpeed speed,
                                                          std::int64_t preferredResolution,
                                                          std::optional<std::int64_t> budgetMs,
                                                          std::int64_t stage1Concurrency,
                                                          eb::SelectionProgress onProgress) override;
    QCoro::Task<eb::ProxySessionHandle> preparePlaylistRewrite(std::string playlistBody,
                                                               std::optional<std::string> sessionId) override;
    QCoro::Task<eb::ProxySessionHandle> prepareMp4Stream(std::string url, eb::Headers headers) override;
    QCoro::Task<> closeSession(std::string sessionId) override;
    QCoro::Task<std::string> convertSubtitle(std::string bytes) override;
    QCoro::Task<std::vector<eb::IptvChannelDto>> parseIptvM3u(std::string text) override;
    QCoro::Task<eb::SyncAllResult> syncAll() override;
};

}  // namespace zelvik::testkit
