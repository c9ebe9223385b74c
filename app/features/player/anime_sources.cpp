/*
 * Builds the playable sources of an anime and resolves an episode index to a stream or a list of
 * variants when a source's callback runs. A callback first turns the index into the ids its source
 * understands, through a catalogue match where one is needed, then asks the engine, and for
 * "artemis" can fall back to the HiAnime service. Around this sits one retry in the other audio
 * mode. The callbacks of one build share an AnimeBuild through a shared_ptr, so it outlives the
 * builder call and each catalogue lookup is started once per source.
 */
#include "features/player/anime_sources.hpp"

#include "core/async/shared_task.hpp"
#include "core/services/hianime_service.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "main/app_container.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <map>

namespace zelvik::app {

namespace eb = engine_binding;
namespace json = boost::json;

namespace {

struct EpisodeTarget {
    std::string animeId, episodeId, episodeNumber;
};

using MatchTask = SharedTask<std::optional<AnimeProviderMatch>>;

// One call of the builder: what every source's callbacks share, the match memo included.
struct AnimeBuild {
    AnimeSourcesContext context;
    std::int64_t anilistId = 0;
    AnimeEpisodesQuery query;
    // When this is set, matchFor() does not consult context.findLookup.
    std::optional<AnimeEpisodesState> state;
    std::vector<TvEpisode> episodes;
    std::optional<std::int64_t> malId;
    std::map<std::string, std::shared_ptr<MatchTask>> memo;  // by video source id

    // Read at each resolve, so a mode switched after the sources were built still counts. Without
    // a callback it is "sub".
    std::string mode() const { return context.audioMode ? context.audioMode() : std::string("sub"); }
};

std::string otherMode(const std::string& mode) { return mode == "dub" ? "sub" : "dub"; }

// Accepts the text only if the number uses all of it: "12" and "012" give 12, while "12.5" and an
// empty text give nothing.
std::optional<std::int64_t> wholeNumberOf(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Looks for a match in the cheapest place first: the given state, or else the already held lookup
// for the query, and last a catalogue search. The search goes through the memo, so callbacks that
// ask for the same source share one task.
QCoro::Task<std::optional<AnimeProviderMatch>> matchFor(std::shared_ptr<AnimeBuild> build, std::string sourceId) {
    if (build->state) {
        if (auto match = build->state->matchFor(sourceId)) co_return match;
    } else if (build->context.findLookup) {
        const auto* entry = build->context.findLookup(build->query);
        if (entry && entry->value)
            if (auto match = entry->value->matchFor(sourceId)) co_return match;
    }
    auto& slot = build->memo[sourceId];
    if (!slot) {
        const auto& ctx = build->context;
        slot = std::make_shared<MatchTask>(lookupAnimeCatalogMatch(
            resolveAnimeCatalogTarget(ctx.playback.sources, sourceId), ctx.playback.engine, *ctx.hianime,
            build->query.romajiTitle, build->query.title, sourceId));
    }
    auto pending = slot;  // the memo keeps it; this frame keeps it too
    co_return co_await pending->wait();
}

// Turns a zero-based list index into ids for one source. The wanted number comes from the episode
// list, or is index + 1 outside it, so index 2 without a list means episode 3. Direct sources take
// the AniList id and that number; the others need a match and the provider's own episode id.
QCoro::Task<EpisodeTarget> resolveAnimeTarget(std::shared_ptr<AnimeBuild> build, std::string sourceId, int index) {
    const bool inList = index >= 0 && index < static_cast<int>(build->episodes.size());
    const std::int64_t number = inList ? build->episodes[static_cast<std::size_t>(index)].episodeNumber : index + 1;
    const std::string numberText = std::to_string(number);
    if (isDirectAnimeSource(sourceId)) co_return EpisodeTarget{std::to_string(build->anilistId), numberText, numberText};
    const auto match = co_await matchFor(build, sourceId);
    if (!match) throw NoAnimeCatalogMatch(sourceId);
    const auto provider = co_await build->context.hianime->getEpisodes(match->catalogId);
    for (const auto& episode : provider)
        if (wholeNumberOf(episode.number) == number || episode.number == numberText)
            co_return EpisodeTarget{match->catalogId, episode.id, episode.number};
    // No number matched, so the position decides. If index 0 is episode 13 here but the provider
    // numbers its episodes from 1, its first entry is taken and its number "1" is sent on. Beyond
    // the provider's list, the wanted number serves as the id too.
    if (index >= 0 && index < static_cast<int>(provider.size())) {
        const auto& episode = provider[static_cast<std::size_t>(index)];
        co_return EpisodeTarget{match->catalogId, episode.id, episode.number};
    }
    co_return EpisodeTarget{match->catalogId, numberText, numberText};
}

// The mode is left to the callers because its key differs: resolving sends "mode", listing sends
// "audioMode".
json::object targetParams(const EpisodeTarget& target) {
    return {{"animeId", target.animeId}, {"episodeId", target.episodeId}, {"episodeNumber", target.episodeNumber}};
}

// Makes one attempt in one mode, engine first. An engine failure ends the attempt for all sources
// but "artemis", which goes on to the HiAnime service; a missing reply or an empty URL is treated
// the same way.
QCoro::Task<StreamRecordWithSubtitles> resolveOnce(std::shared_ptr<AnimeBuild> build, AvailableSource identity,
                                                   int index, std::string mode) {
    const EpisodeTarget target = co_await resolveAnimeTarget(build, identity.id, index);
    const bool artemis = identity.id == "artemis";
    if (const auto engine = build->context.playback.engine) {
        json::object params = targetParams(target);
        params["mode"] = mode;
        std::optional<eb::PreparedStream> reply;
        try {
            const std::optional<std::string> type = "anime";
            reply = co_await engine->resolveSource(identity.id, type, std::move(params));
        } catch (const std::exception& e) {
            engineLog("[playback_sources] Engine resolveStream failed for " + identity.id + ", falling back: " + e.what());
            if (!artemis) throw;
        }
        if (reply && !reply->url.empty()) {
            StreamRecordWithSubtitles record;
            record.url = reply->url;
            record.headers = reply->headers;
            record.sessionId = reply->sessionId;
            record.malId = build->malId;
            co_return record;
        }
    }
    if (!artemis) throw unavailableSource();
    const auto stream = co_await build->context.hianime->getStream(target.animeId, target.episodeNumber, mode);
    StreamRecordWithSubtitles record;
    record.url = stream.url;
    record.headers = stream.headers();
    record.sessionId = stream.sessionId;
    record.malId = build->malId;
    co_return record;
}

// The user's mode, then once the other; a source without a catalogue match is not retried.
QCoro::Task<StreamRecordWithSubtitles> resolveWithRetry(std::shared_ptr<AnimeBuild> build, AvailableSource identity,
                                                        int index) {
    // Read once, so that the retry uses the opposite of what was tried even if the user switches
    // meanwhile.
    const std::string mode = build->mode();
    try {
        co_return co_await resolveOnce(build, identity, index, mode);
    } catch (const NoAnimeCatalogMatch&) {
        // The match does not depend on the audio mode, so the other mode could not help.
        throw;
    } catch (const std::exception& e) {
        engineLog("[playback_sources] Episode resolve failed with mode " + mode + ", retrying with " + otherMode(mode) +
                  ": " + e.what());
    }
    // The retry stands after the handler because co_await is not allowed inside a catch block. Its
    // own failure reaches the caller.
    co_return co_await resolveOnce(build, identity, index, otherMode(mode));
}

QCoro::Task<StreamRecord> streamWithRetry(std::shared_ptr<AnimeBuild> build, AvailableSource identity, int index) {
    StreamRecordWithSubtitles full = co_await resolveWithRetry(build, identity, index);
    co_return static_cast<StreamRecord>(full);
}

// Lists the variants for one mode. A listing from the engine is final, even an empty one. Without
// it, "artemis" asks the HiAnime service, and any other source is resolved to a single stream that
// becomes a list of one.
QCoro::Task<std::vector<StreamVariant>> listOnce(std::shared_ptr<AnimeBuild> build, AvailableSource identity, int index,
                                                 std::string mode) {
    const EpisodeTarget target = co_await resolveAnimeTarget(build, identity.id, index);
    const auto& engine = build->context.playback.engine;
    json::object params = targetParams(target);
    params["audioMode"] = mode;
    auto listed = co_await tryEngineVariants(engine, identity, std::move(params));
    if (listed) {
        for (auto& v : *listed)
            if (!v.malId) v.malId = build->malId;
        co_return std::move(*listed);
    }
    std::vector<StreamVariant> out;
    if (identity.id != "artemis") {
        // Built afresh because the first parameters were moved into the listing call, and this
        // call needs the other mode key.
        json::object resolveParams = targetParams(target);
        resolveParams["mode"] = mode;
        const auto stream = co_await tryEngineResolve(engine, "anime", std::move(resolveParams), identity.id);
        if (!stream) throw unavailableSource();
        StreamRecord record = *stream;
        record.malId = build->malId;
        out.push_back(variantOfStream(identity, record));
        co_return out;
    }
    auto servedVariants = co_await build->context.hianime->getStreamVariants(target.animeId, target.episodeNumber, mode);
    for (auto& served : servedVariants) {
        StreamVariant v;
        v.sourceId = "artemis";
        v.sourceLabel = identity.label;
        v.url = std::move(served.url);
        v.headers = std::move(served.headers);
        v.height = served.height;
        v.declaredBandwidthBps = served.declaredBandwidthBps;
        v.sessionId = std::move(served.sessionId);
        v.malId = served.malId ? served.malId : build->malId;
        out.push_back(std::move(v));
    }
    co_return out;
}

// Here an empty list counts as a failed attempt and also leads to the other mode. A source without
// a catalogue match yields an empty list at once, where resolveWithRetry() would throw.
QCoro::Task<std::vector<StreamVariant>> variantsWithRetry(std::shared_ptr<AnimeBuild> build, AvailableSource identity,
                                                          int index) {
    const std::string mode = build->mode();
    try {
        auto listed = co_await listOnce(build, identity, index, mode);
        if (!listed.empty()) co_return listed;
    } catch (const NoAnimeCatalogMatch&) {
        co_return std::vector<StreamVariant>{};
    } catch (const std::exception& e) {
        engineLog("[playback_sources] Variant resolve failed with mode " + mode + ": " + e.what());
    }
    engineLog("[playback_sources] Retrying variant resolve with " + otherMode(mode));
    co_return co_await listOnce(build, identity, index, otherMode(mode));
}

// Goes straight to the HiAnime service with the primary id, without engine, match or mode retry.
// The index picks the provider's episode by position; with 24 episodes, index 24 lies past the end
// and asks for "25".
QCoro::Task<StreamRecord> artemisFallback(AnimeSourcesContext context, std::string primaryId,
                                          std::optional<std::int64_t> malId, int index) {
    const auto episodes = co_await context.hianime->getEpisodes(primaryId);
    const std::string number = index >= 0 && index < static_cast<int>(episodes.size())
                                   ? episodes[static_cast<std::size_t>(index)].number
                                   : std::to_string(index + 1);
    const auto stream = co_await context.hianime->getStream(primaryId, number);
    StreamRecord record;
    record.url = stream.url;
    record.headers = stream.headers();
    record.sessionId = stream.sessionId;
    record.malId = malId;
    co_return record;
}

}  // namespace

// The callbacks hold plain pointers into the container, so the context, and the sources built from
// it, must not be used after the container is gone.
AnimeSourcesContext animeSourcesContext(AppContainer& app) {
    AnimeSourcesContext context;
    context.playback = playbackSourcesContext(app);
    context.hianime = &app.hianime();
    AnimeAudioMode* mode = &app.animeAudioMode();
    context.audioMode = [mode] { return mode->mode(); };
    AnimeEpisodesFamily* family = &app.animeEpisodes();
    context.findLookup = [family](const AnimeEpisodesQuery& query) { return family->find(query); };
    return context;
}

bool isDirectAnimeSource(const std::string& sourceId) {
    return sourceId == "hades" || sourceId == "nereus" || sourceId == "orion" || sourceId == "erebus";
}

// No stream is looked up here; that waits until a callback is called. Without `episodes` the list
// stays empty and episode numbers follow from the index alone.
std::vector<PlaybackSource> buildAnimeSources(const AnimeSourcesContext& context, std::int64_t anilistId,
                                              AnimeEpisodesQuery query, std::optional<AnimeEpisodesState> state,
                                              std::optional<std::vector<TvEpisode>> episodes,
                                              std::optional<std::int64_t> malId) {
    auto build = std::make_shared<AnimeBuild>();
    build->context = context;
    build->anilistId = anilistId;
    build->query = std::move(query);
    build->state = std::move(state);
    if (episodes) build->episodes = std::move(*episodes);
    build->malId = malId;

    std::vector<PlaybackSource> out;
    for (const auto& identity :
         availableAnimeSourceIdentities(decoderAvailability(context.playback.engine), context.playback.sources)) {
        PlaybackSource source;
        source.id = identity.id;
        source.serverId = identity.id;
        source.label = identity.label;
        // The callbacks pass `build` and `identity` by value into the coroutine, whose frame then
        // keeps them even if the source is destroyed while it is suspended.
        source.loadStream = [build, identity](int index) { return streamWithRetry(build, identity, index); };
        source.resolveStream = [build, identity](int index) { return resolveWithRetry(build, identity, index); };
        source.loadVariants = [build, identity](int index) { return variantsWithRetry(build, identity, index); };
        out.push_back(std::move(source));
    }
    return out;
}

PlaybackSource::StreamLoader buildArtemisFallbackResolver(const AnimeSourcesContext& context,
                                                          std::optional<AnimeEpisodesState> state,
                                                          std::optional<std::int64_t> malId) {
    // Without a state there is no primary id to ask for, so the caller gets an empty function and
    // must test it before calling.
    if (!state) return {};
    return [context, primaryId = state->primaryId, malId](int index) {
        return artemisFallback(context, primaryId, malId, index);
    };
}

}  // namespace zelvik::app
