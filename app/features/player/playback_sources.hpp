// Films and series episodes as playback sources: one per engine source the title may use, each
// listing its stream variants for the fastest-stream selection and resolving one stream for the
// player. The engine steps that anime sources reuse answer none instead of failing.
#pragma once

#include "core/models/asian_drama_show.hpp"
#include "core/models/playback_source.hpp"
#include "core/models/tv_episode.hpp"
#include "core/services/stream_variant.hpp"
#include "core/services/subtitle_track.hpp"
#include "features/player/playback_source.hpp"
#include "zelvik/engine_binding/models.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::app {

class AppContainer;
class ZelvikEngineClient;

// What source builders read of the app: the engine client (none without an engine) and the
// engine's source list of the moment.
struct PlaybackSourcesContext {
    std::shared_ptr<ZelvikEngineClient> engine;
    std::vector<engine_binding::SourceDto> sources;
};
PlaybackSourcesContext playbackSourcesContext(AppContainer& app);

// A source's loader failing because the engine answered nothing usable: "Source unavailable".
std::runtime_error unavailableSource();

std::vector<PlaybackSource> buildMovieSources(const PlaybackSourcesContext& context,
                                              const std::vector<AsianDramaShow>& dramaMatches, std::int64_t tmdbId,
                                              std::optional<std::string> imdbId = std::nullopt);
// Episode indices of the callbacks count in `episodes`; an index outside it fails the callback.
std::vector<PlaybackSource> buildEpisodeSources(const PlaybackSourcesContext& context,
                                                const std::vector<AsianDramaShow>& dramaMatches,
                                                std::vector<TvEpisode> episodes, std::int64_t tmdbId);

// The source's variants for `params` (sent after "mode": "variants"); none when there is no
// engine, the engine fails, or its reply holds no usable variant.
QCoro::Task<std::optional<std::vector<StreamVariant>>> tryEngineVariants(std::shared_ptr<ZelvikEngineClient> engine,
                                                                          AvailableSource identity,
                                                                          boost::json::object params);
// One resolved stream; none without an engine, on an engine error or an empty URL.
QCoro::Task<std::optional<StreamRecord>> tryEngineResolve(std::shared_ptr<ZelvikEngineClient> engine,
                                                          std::string mediaType, boost::json::object params,
                                                          std::string sourceId);
// The one variant of a resolved stream: the source's id and label, the stream's URL, headers,
// session and MAL id, nothing else.
StreamVariant variantOfStream(const AvailableSource& identity, const StreamRecord& stream);
// The subtitle tracks of a variant's raw "subtitles" list; one English track of `subtitlesUrl`
// when the list gives none.
std::vector<SubtitleTrack> parseSubtitlesList(const std::optional<std::string>& subtitlesUrl,
                                              const engine_binding::Headers& headers, const boost::json::value* raw,
                                              const std::string& sourceId);

}  // namespace zelvik::app
