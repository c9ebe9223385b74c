/*
 * Turns the engine sources a film or an episode may use into playback sources whose two loaders
 * are closures that run later, on demand. The film and episode builders differ only in how they
 * make request parameters, and hand that step to a shared template as a callable. A loader makes
 * its parameters first, then asks the engine through one of the two "try" functions. Those log
 * engine errors and answer none, and the loader turns a final none into an exception. The variants
 * loader asks for a list first and falls back to a single resolved stream wrapped as one variant.
 */
#include "features/player/playback_sources.hpp"

#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/resolver_providers.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "main/app_container.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <cmath>
#include <functional>

namespace zelvik::app {

namespace eb = engine_binding;
namespace json = boost::json;

namespace {

// A number read as a whole number; a value that is not a number makes the reply unusable.
struct NotANumber {};
// An absent key and a JSON null both read as none, so optional fields may be left out. A string, a
// bool, a nested value or a non-finite double throws.
std::optional<std::int64_t> wholeNumber(const json::object& map, const char* key) {
    const auto* value = map.if_contains(key);
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_int64()) return value->as_int64();
    if (value->is_uint64()) return static_cast<std::int64_t>(value->as_uint64());
    // The fraction is cut toward zero: 1080.9 reads as 1080. The finite test comes first because
    // NaN and infinity have no integer value to convert to.
    if (value->is_double() && std::isfinite(value->as_double())) return static_cast<std::int64_t>(std::trunc(value->as_double()));
    throw NotANumber{};
}

// Absent and null give none; a value of another JSON type than string is not rejected but goes
// through textForm as well.
std::optional<std::string> textOf(const json::object& map, const char* key) {
    const auto* value = map.if_contains(key);
    if (!value || value->is_null()) return std::nullopt;
    return eb::textForm(*value);
}

// Only "athena" is told which show to open, and it gets the first match. The empty object returned
// otherwise is the signal for the parameter makers to leave "show" out.
json::object showOf(const AvailableSource& identity, const std::vector<AsianDramaShow>& dramaMatches) {
    if (identity.id != "athena" || dramaMatches.empty()) return {};
    return {{"url", dramaMatches.front().url}, {"title", dramaMatches.front().title}};
}

// Unknown parts are left out of the object instead of being sent as null.
json::object movieParams(std::int64_t tmdbId, const std::optional<std::string>& imdbId, json::object show) {
    json::object params{{"tmdbId", tmdbId}};
    if (imdbId) params["imdbId"] = *imdbId;
    if (!show.empty()) params["show"] = std::move(show);
    return params;
}

// Season and episode numbers come from the episode record, not from its place in the list: index 0
// of a list that starts at episode 5 sends 5.
json::object episodeParams(std::int64_t tmdbId, const TvEpisode& episode, json::object show) {
    json::object params{{"tmdbId", tmdbId}, {"season", episode.seasonNumber}, {"episode", episode.episodeNumber}};
    if (!show.empty()) params["show"] = std::move(show);
    return params;
}

// Parameters are made inside the task, so that a bad episode index fails the task.
using ParamsMaker = std::function<json::object()>;

// The arguments are taken by value because the coroutine frame has to own them across each
// co_await; references could dangle once the caller has returned.
QCoro::Task<std::vector<StreamVariant>> variantsOrResolved(std::shared_ptr<ZelvikEngineClient> engine,
                                                           AvailableSource identity, std::string mediaType,
                                                           ParamsMaker makeParams) {
    const json::object params = makeParams();
    // The parameters are copied here, not moved, since the fallback below sends them again. "mode"
    // is added only to the callee's own request, so the resolve call goes out without it.
    auto variants = co_await tryEngineVariants(engine, identity, params);
    if (variants) co_return std::move(*variants);
    const auto stream = co_await tryEngineResolve(engine, mediaType, params, identity.id);
    if (!stream) throw unavailableSource();
    co_return std::vector<StreamVariant>{variantOfStream(identity, *stream)};
}

// Here a none from the engine ends the load at once, as there is no further step to fall back to.
QCoro::Task<StreamRecord> resolvedOrUnavailable(std::shared_ptr<ZelvikEngineClient> engine, std::string mediaType,
                                                ParamsMaker makeParams, std::string sourceId) {
    json::object params = makeParams();
    auto stream = co_await tryEngineResolve(engine, mediaType, std::move(params), sourceId);
    if (!stream) throw unavailableSource();
    co_return std::move(*stream);
}

// paramsFor is called with an episode index and a show object and returns the request parameters.
// Each loader keeps its own copy, so whatever it captures must be cheap to copy and must not refer
// to the builder's locals.
template <typename Params>
std::vector<PlaybackSource> buildSources(const PlaybackSourcesContext& context,
                                         const std::vector<AsianDramaShow>& dramaMatches, const std::string& mediaType,
                                         Params paramsFor) {
    std::vector<PlaybackSource> out;
    // Without an engine no decoder counts as available, so the fallback list is used; the sources
    // are still listed, but their loaders fail when called.
    const auto identities = availableSourceIdentities(!dramaMatches.empty(), &context.sources, mediaType,
                                                      decoderAvailability(context.engine));
    for (const auto& identity : identities) {
        PlaybackSource source;
        source.id = identity.id;
        source.serverId = identity.id;
        source.label = identity.label;
        // The loaders share ownership of the engine client, so they stay usable after the context
        // they were built from is gone.
        const auto engine = context.engine;
        const json::object show = showOf(identity, dramaMatches);
        // The inner lambda copies index and show, because it runs inside the coroutine and must
        // not depend on this closure. Calling paramsFor right here instead would throw at the
        // caller rather than fail the task.
        source.loadStream = [engine, mediaType, show, paramsFor, id = identity.id](int index) {
            return resolvedOrUnavailable(engine, mediaType, [paramsFor, index, show] { return paramsFor(index, show); }, id);
        };
        source.loadVariants = [engine, mediaType, show, paramsFor, identity](int index) {
            return variantsOrResolved(engine, identity, mediaType, [paramsFor, index, show] { return paramsFor(index, show); });
        };
        out.push_back(std::move(source));
    }
    return out;
}

}  // namespace

PlaybackSourcesContext playbackSourcesContext(AppContainer& app) { return {app.engine(), app.zelvikSources().sources()}; }

StreamVariant variantOfStream(const AvailableSource& identity, const StreamRecord& stream) {
    StreamVariant v;
    v.sourceId = identity.id;
    v.sourceLabel = identity.label;
    v.url = stream.url;
    v.headers = stream.headers;
    v.sessionId = stream.sessionId;
    v.malId = stream.malId;
    return v;
}

std::runtime_error unavailableSource() { return std::runtime_error("Source unavailable"); }

std::vector<PlaybackSource> buildMovieSources(const PlaybackSourcesContext& context,
                                              const std::vector<AsianDramaShow>& dramaMatches, std::int64_t tmdbId,
                                              std::optional<std::string> imdbId) {
    // The index is ignored, as a film has just one thing to play.
    return buildSources(context, dramaMatches, "movie", [tmdbId, imdbId](int, const json::object& show) {
        return movieParams(tmdbId, imdbId, show);
    });
}

std::vector<PlaybackSource> buildEpisodeSources(const PlaybackSourcesContext& context,
                                                const std::vector<AsianDramaShow>& dramaMatches,
                                                std::vector<TvEpisode> episodes, std::int64_t tmdbId) {
    // One read-only list is shared by the loaders of every source, instead of a copy of the
    // episodes in each closure.
    auto shared = std::make_shared<const std::vector<TvEpisode>>(std::move(episodes));
    return buildSources(context, dramaMatches, "tv", [tmdbId, shared](int index, const json::object& show) {
        // at() does the range check. A negative index becomes a huge unsigned value in the cast,
        // so -1 throws just like an index past the end.
        return episodeParams(tmdbId, shared->at(static_cast<std::size_t>(index)), show);
    });
}

QCoro::Task<std::optional<std::vector<StreamVariant>>> tryEngineVariants(std::shared_ptr<ZelvikEngineClient> engine,
                                                                          AvailableSource identity,
                                                                          json::object params) {
    if (!engine) co_return std::nullopt;
    json::object request{{"mode", "variants"}};
    // The parameters are written after "mode", so a "mode" key among them would replace
    // "variants".
    for (const auto& [key, value] : params) request[key] = value;
    std::vector<StreamVariant> out;
    // The conversion is inside the try too, so one bad number drops the whole reply: if the second
    // element's height is "720p", the first variant is lost as well. An element without a URL is
    // merely skipped.
    try {
        const json::value reply = co_await engine->invokeSource(identity.id, std::move(request));
        if (!reply.is_array()) co_return std::nullopt;
        const bool withSubtitles = identity.id == "athena";
        for (const auto& element : reply.as_array()) {
            const auto* map = element.if_object();
            if (!map || !map->if_contains("url") || map->at("url").is_null()) continue;
            StreamVariant v;
            v.sourceId = identity.id;
            v.sourceLabel = identity.label;
            v.url = eb::textForm(map->at("url"));
            v.headers = eb::readHeaders(map->if_contains("headers"));
            v.height = wholeNumber(*map, "height");
            v.declaredBandwidthBps = wholeNumber(*map, "declaredBandwidthBps");
            v.malId = wholeNumber(*map, "malId");
            if (withSubtitles) {
                v.subtitlesUrl = textOf(*map, "subtitlesUrl");
                // Needs subtitlesUrl and headers to be set already: the first is the fallback
                // track, the second supplies the Referer.
                v.subtitles = parseSubtitlesList(v.subtitlesUrl, v.headers, map->if_contains("subtitles"), identity.id);
            }
            v.proxyDecoderId = textOf(*map, "proxyDecoderId");
            // Anything but an object is ignored here and does not spoil the variant.
            if (const auto* p = map->if_contains("proxyParams"); p && p->is_object()) v.proxyParams = p->as_object();
            v.sessionId = textOf(*map, "sessionId");
            out.push_back(std::move(v));
        }
    } catch (const NotANumber&) {
        // NotANumber does not derive from std::exception, so without its own handler it would
        // leave this function instead of becoming none.
        engineLog("[playback_sources] Engine variants unavailable for " + identity.id +
                  ", falling back: a variant field is not a number");
        co_return std::nullopt;
    } catch (const std::exception& e) {
        engineLog("[playback_sources] Engine variants unavailable for " + identity.id + ", falling back: " + e.what());
        co_return std::nullopt;
    }
    // An empty list counts as none, which sends the variants loader on to the single resolve.
    if (out.empty()) co_return std::nullopt;
    co_return out;
}

QCoro::Task<std::optional<StreamRecord>> tryEngineResolve(std::shared_ptr<ZelvikEngineClient> engine,
                                                          std::string mediaType, json::object params,
                                                          std::string sourceId) {
    if (!engine) co_return std::nullopt;
    try {
        const std::optional<std::string> type = mediaType;
        const eb::PreparedStream reply = co_await engine->resolveSource(sourceId, type, std::move(params));
        // An empty URL is treated like a failure, but without a log line.
        if (reply.url.empty()) co_return std::nullopt;
        StreamRecord record;
        record.url = reply.url;
        record.headers = reply.headers;
        record.sessionId = reply.sessionId;
        co_return record;
    } catch (const std::exception& e) {
        engineLog("[playback_sources] Engine resolve failed for " + sourceId + ", falling back: " + e.what());
    }
    co_return std::nullopt;
}

std::vector<SubtitleTrack> parseSubtitlesList(const std::optional<std::string>& subtitlesUrl, const eb::Headers& headers,
                                              const json::value* raw, const std::string& sourceId) {
    std::optional<std::string> referer;
    if (const auto it = headers.find("Referer"); it != headers.end()) referer = it->second;
    // The ending may be in any case and anywhere in the URL, so "a.SRT?x=1" gives "srt"; whatever
    // lacks ".srt" is taken as "vtt". The unsigned char cast keeps tolower defined for bytes above
    // 127.
    auto formatOf = [](const std::string& url) {
        std::string lower = url;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.find(".srt") != std::string::npos ? "srt" : "vtt";
    };
    std::vector<SubtitleTrack> tracks;
    if (raw && raw->is_array()) {
        const auto& list = raw->as_array();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto* map = list[i].if_object();
            if (!map) continue;
            std::optional<std::string> url;
            // The first key with a non-null value wins, in this order; the language keys below
            // work the same way.
            for (const char* key : {"url", "src", "file"})
                if ((url = textOf(*map, key))) break;
            if (!url || url->empty()) continue;
            std::optional<std::string> language;
            for (const char* key : {"srclang", "lang", "language"})
                if ((language = textOf(*map, key))) break;
            // "und" is the standard language code for undetermined.
            const std::string lang = language.value_or("und");
            const auto label = textOf(*map, "label");
            const bool hasLabel = label && label->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
            // The id uses the position in the raw list, not among the kept tracks: if entry 0 is
            // skipped, the first track of "athena" is "athena-1".
            tracks.push_back({sourceId + "-" + std::to_string(i), sourceId, lang,
                              hasLabel ? *label : formatLanguageName(lang), *url, formatOf(*url), referer, false});
        }
    }
    // Also reached when the list is missing, is not an array, or has no entry with a URL.
    if (tracks.empty() && subtitlesUrl && !subtitlesUrl->empty())
        tracks.push_back({sourceId + "-default", sourceId, "en", "English", *subtitlesUrl, formatOf(*subtitlesUrl),
                          referer, false});
    return tracks;
}

}  // namespace zelvik::app
