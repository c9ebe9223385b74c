/*
 * Builds the episode browser of a title: season tiles, one chunk of episode cards, the source
 * label and the launch of an episode. It hangs on the detail state, whose viewChanged signal leads
 * to rebuild, as do the load signals of the followed season. Input methods change a field such as
 * the season, chunk or order and then rebuild the whole view map, which the page reads after
 * changed. Anime titles take their episodes straight from the details, while others go through
 * followSeason to a season record. Played episodes come back through playerClosed, which moves
 * chunk, season and focus to them.
 */
#include "features/detail/presentation/tv_seasons_state.hpp"

#include "core/anilist/anilist_list_provider.hpp"
#include "core/models/media_item_list_model.hpp"
#include "core/models/qml_values.hpp"
#include "features/detail/presentation/tv_detail_state.hpp"
#include "features/detail/shared/episode_launch.hpp"
#include "features/detail/shared/episode_paging.hpp"
#include "core/services/resolver_providers.hpp"
#include "features/player/app_tv_player_environment.hpp"
#include "features/player/playback_source.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "l10n/text_table.hpp"
#include "main/app_container.hpp"

namespace zelvik::app {

namespace {

// The placeholders {n}, {t} and {error} survive the lookup and are replaced where each text is
// used.
constexpr KeyedText kTexts[] = {
    {"seasonsEpisodes", {"Seasons & Episodes", "Các mùa và tập", "选集与季数"}},
    {"episodes", {"Episodes", "Các tập", "剧集"}},
    {"allSeasons", {"All Seasons ({n})", "Tất cả các mùa ({n})", "全部季（{n}）"}},
    {"season", {"Season {n}", "Mùa {n}", "第 {n} 季"}},
    {"epsParen", {"({n} eps)", "({n} tập)", "({n} 集)"}},
    {"eps", {"{n} eps", "{n} tập", "{n} 集"}},
    {"couldNotLoad", {"Could not load episodes: {error}", "Không thể tải các tập: {error}", "剧集加载失败：{error}"}},
    {"noEpisodes", {"No episode data available for this season.", "Không có dữ liệu tập cho mùa này.", "本季暂无剧集数据。"}},
    {"jumpToEp", {"Jump to Ep", "Chuyển đến tập", "跳转集数"}},
    {"watched", {"Watched", "Đã xem", "已看"}},
    {"noOverview", {"No overview available.", "Không có tóm tắt nội dung.", "暂无简介。"}},
    {"jumpToEpisode", {"Jump to Episode", "Chuyển đến tập", "跳转到剧集"}},
    {"episodeOf", {"Episode {t} of {n}", "Tập {t} trong tổng số {n}", "第 {t} 集，共 {n} 集"}},
    {"cancel", {"Cancel", "Hủy", "取消"}},
    {"go", {"Go", "Chuyển", "跳转"}},
    {"selectSeason", {"Select Season ({n} Total)", "Chọn mùa (tổng cộng {n})", "选择季（共 {n} 季）"}},
};

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TvSeasonsState::TvSeasonsState(QObject* parent) : QObject(parent) {}
TvSeasonsState::~TvSeasonsState() = default;

QObject* TvSeasonsState::detailStateObject() const { return m_detail; }

QVariantMap TvSeasonsState::texts() const {
    return localizedTexts(kTexts, m_detail ? m_detail->locale() : QStringLiteral("en"));
}

// Null until a detail state is set and has details. The pointer reaches into that state's own
// optional, so fetch it anew in each method instead of storing it.
const MediaDetails* TvSeasonsState::details() const {
    return m_detail && m_detail->details() ? &*m_detail->details() : nullptr;
}

bool TvSeasonsState::isAnime() const { return details() && details()->item.mediaType == "anilist"; }

// An object of another type casts to null and is handled like no state at all: the old connections
// go and followSeason publishes an empty view.
void TvSeasonsState::setDetailState(QObject* state) {
    auto* detail = qobject_cast<TvDetailState*>(state);
    if (detail == m_detail) return;
    if (m_detail) disconnect(m_detail, nullptr, this, nullptr);
    m_detail = detail;
    if (m_detail) {
        connect(m_detail, &TvDetailState::viewChanged, this, &TvSeasonsState::rebuild);
        connect(m_detail, &TvDetailState::focusEpisode, this, &TvSeasonsState::focusEpisode);
        // The saved progress picks the starting season once; m_started keeps a later detail state
        // from overriding the season chosen since.
        if (!m_started && details() && m_detail->providers()) {
            m_started = true;
            const MediaItem& item = details()->item;
            // Progress for these titles is stored under the type "anime", although the item itself
            // says "anilist".
            const std::string type = item.mediaType == "anilist" ? "anime" : item.mediaType;
            const auto progress = m_detail->providers()->app().storage().getSeriesProgress(type, item.id);
            const auto first = resolveInitialSeasonNumber(
                progress ? std::optional<int>(static_cast<int>(progress->seasonNumber)) : std::nullopt, details()->seasons);
            // Without a resolved season, m_season keeps the value it had.
            if (first) m_season = *first;
        }
    }
    followSeason();
}

void TvSeasonsState::followSeason() {
    // Drops the connection to the season left behind, so that its late load can't trigger a
    // rebuild here.
    if (m_seasonRecord) disconnect(&m_seasonRecord->state, nullptr, this, nullptr);
    m_seasonRecord = nullptr;
    // Anime has no season record, so the pointer stays null for it and rebuild reads the episodes
    // from the details.
    if (m_detail && details() && !isAnime() && m_detail->providers()) {
        m_seasonRecord = m_detail->providers()->season(details()->item.id, m_season);
        connect(&m_seasonRecord->state, &LoadState::changed, this, &TvSeasonsState::rebuild);
    }
    // Runs in every case, as the record may be loaded already and would then send no signal to
    // wait for.
    rebuild();
}

// The order of these labels matters: the preferred source is stored as an index, and rebuild and
// stepSource read it as a position in this list.
QStringList TvSeasonsState::sourceLabels() const {
    QStringList labels;
    if (!m_detail) return labels;
    if (isAnime()) {
        for (const auto& s : m_detail->animeSources()) labels << q(s.label);
        return labels;
    }
    AppContainer& app = m_detail->providers()->app();
    const auto& engineSources = app.zelvikSources().sources();
    for (const auto& id : availableSourceIdentities(!m_detail->dramaShows().empty(), &engineSources, "tv",
                                                    decoderAvailability(app.engine())))
        labels << q(id.label);
    return labels;
}

void TvSeasonsState::rebuild() {
    QVariantMap v;
    const MediaDetails* d = details();
    if (!m_detail || !d) {
        m_view = v;
        Q_EMIT changed();
        return;
    }
    const QVariantMap t = texts();
    const bool anime = isAnime();
    v["isAnime"] = anime;
    v["heading"] = t[anime ? "episodes" : "seasonsEpisodes"];
    QVariantList seasons;
    if (!anime) seasons = seasonTiles();
    for (QVariant& s : seasons) {
        QVariantMap m = s.toMap();
        // seasonTiles makes one tile per season in the order of d->seasons, so a tile's position
        // is also the index of its season. A tile "Season 2" with 10 episodes becomes "Season 2
        // (10 eps)"; a count of 0 leaves the label as it is.
        const int n = static_cast<int>(d->seasons[static_cast<std::size_t>(seasons.indexOf(s))].episodeCount);
        if (n > 0) m["label"] = m["label"].toString() + QLatin1Char(' ') + t["epsParen"].toString().replace("{n}", QString::number(n));
        s = m;
    }
    v["seasons"] = seasons;
    const int seasonCount = static_cast<int>(d->seasons.size());
    // An empty label means no "all seasons" entry: it needs more than 8 seasons, so 8 give none
    // and 9 give "All Seasons (9)".
    v["allSeasonsLabel"] = !anime && seasonCount > 8 ? t["allSeasons"].toString().replace("{n}", QString::number(seasonCount)) : QString();
    v["dialogTitle"] = t["selectSeason"].toString().replace("{n}", QString::number(seasonCount));

    QString status = QStringLiteral("ready");
    QString message;
    if (anime) {
        m_episodes = d->animeEpisodes;
    } else if (!m_seasonRecord || m_seasonRecord->state.status == LoadState::Status::loading) {
        status = QStringLiteral("loading");
        // Clearing keeps the cards and play from using the previous season's episodes while the
        // new one loads.
        m_episodes.clear();
    } else if (m_seasonRecord->state.status == LoadState::Status::failed) {
        status = QStringLiteral("error");
        message = t["couldNotLoad"].toString().replace("{error}", m_seasonRecord->state.error);
        m_episodes.clear();
    } else {
        m_episodes = m_seasonRecord->episodes;
    }
    const int total = static_cast<int>(m_episodes.size());
    // A season that loaded without episodes stays "ready" and carries a message; "error" is kept
    // for a failed load.
    if (status == QLatin1String("ready") && total == 0) message = t["noEpisodes"].toString();
    v["status"] = status;
    v["message"] = message;

    // m_chunk is the chunk asked for, and the returned chunk describes the one shown, so the code
    // below goes by chunk and not by m_chunk.
    const EpisodeChunk chunk = episodeChunkFor(m_chunk, total);
    m_chunkOffset = chunk.offset;
    m_chunkLength = chunk.length;
    v["chunked"] = chunk.chunked;
    QVariantList chunks;
    if (chunk.chunked)
        for (int i = 0; i < chunk.chunkCount; ++i)
            chunks << QVariantMap{{"label", QString::number(episodeChunkStartNumber(i)) + QStringLiteral("–") +
                                                QString::number(std::min(i * kEpisodeChunkSize + kEpisodeChunkSize, total))},
                                  {"selected", i == chunk.chunk}};
    v["chunks"] = chunks;
    v["orderLabel"] = m_ascending ? QStringLiteral("1 → N") : QStringLiteral("N → 1");

    const QStringList labels = sourceLabels();
    QString sourceLabel;
    // With fewer than two sources there is nothing to choose, so the label stays empty. A stored
    // index outside the list shows the first source, as the index is shared by titles with
    // different numbers of sources.
    if (labels.size() >= 2) {
        const int stored = m_detail->providers()->preferredSourceIndex().value();
        sourceLabel = labels[stored >= 0 && stored < labels.size() ? stored : 0];
    }
    v["sourceLabel"] = sourceLabel;
    v["sourceCount"] = labels.size();

    // Episodes counted in the title's AniList progress are marked (the page rebuilds, and this
    // with it, when the list changes).
    std::int64_t anilistProgress = 0;
    if (anime) {
        AppContainer& app = m_detail->providers()->app();
        if (const auto entry = app.anilistList().entryFor(details()->item.id)) anilistProgress = entry->progress.value_or(0);
    }
    QVariantList cards;
    // Slicing comes before ordering, so reversing the order flips the cards within the chunk and
    // leaves the chunk's set of episodes unchanged.
    const std::vector<TvEpisode> shown(m_episodes.begin() + chunk.offset, m_episodes.begin() + chunk.offset + chunk.length);
    const std::vector<TvEpisode> ordered = orderEpisodesForDisplay(shown, m_ascending);
    for (int p = 0; p < static_cast<int>(ordered.size()); ++p) {
        const TvEpisode& e = ordered[static_cast<std::size_t>(p)];
        // The index counts in m_episodes, not in the displayed order. It is what play expects
        // back, so a card starts the right episode in either order.
        cards << QVariantMap{{"index", episodeAbsoluteIndex(p, chunk, m_ascending)},
                             {"number", QVariant::fromValue<qint64>(e.episodeNumber)},
                             {"title", QString::number(e.episodeNumber) + QStringLiteral(". ") + q(e.name)},
                             {"overview", e.overview.empty() ? t["noOverview"].toString() : q(e.overview)},
                             {"stillUrl", webImageAddress(e.stillUrl())},
                             {"runtime", q(e.formattedRuntime())},
                             {"watched", anime && e.episodeNumber >= 1 && anilistProgress >= e.episodeNumber}};
    }
    v["episodes"] = cards;
    m_view = v;
    Q_EMIT changed();
}

// Labels are plain names here; rebuild appends the episode counts to them. A nameless season is
// called by its number, and an unknown count (0 or less) leaves "eps" empty.
QVariantList TvSeasonsState::seasonTiles() const {
    QVariantList out;
    const MediaDetails* d = details();
    if (!d) return out;
    const QVariantMap t = texts();
    for (const TvSeasonInfo& s : d->seasons) {
        const QString name = s.name.empty() ? t["season"].toString().replace("{n}", QString::number(s.seasonNumber)) : q(s.name);
        out << QVariantMap{{"number", QVariant::fromValue<qint64>(s.seasonNumber)},
                           {"label", name},
                           {"eps", s.episodeCount > 0 ? t["eps"].toString().replace("{n}", QString::number(s.episodeCount)) : QString()},
                           {"selected", s.seasonNumber == m_season}};
    }
    return out;
}

// Asking for the same index again sends no signal, which is why focusEpisode resets the field
// first.
void TvSeasonsState::setPendingFocusIndex(int index) {
    if (index == m_pendingFocus) return;
    m_pendingFocus = index;
    Q_EMIT pendingFocusChanged();
}

void TvSeasonsState::selectSeason(int number) {
    m_season = number;
    // A chunk belongs to the season it was picked in, so a new season starts at its first one.
    m_chunk = 0;
    followSeason();
}

void TvSeasonsState::selectChunk(int chunk) {
    m_chunk = chunk;
    rebuild();
}

void TvSeasonsState::toggleOrder() {
    m_ascending = !m_ascending;
    rebuild();
}

void TvSeasonsState::toggleLayout() {
    m_grid = !m_grid;
    rebuild();
}

void TvSeasonsState::stepSource() {
    const int n = m_view.value("sourceCount").toInt();
    if (!m_detail || n < 1) return;
    PreferredSourceIndex& index = m_detail->providers()->preferredSourceIndex();
    // Steps from the source the label shows, not from the raw stored index. With 3 sources, a
    // stored 2 wraps to 0, and an out-of-range 5 counts as 0 and moves to 1.
    const int shown = index.value() >= 0 && index.value() < n ? index.value() : 0;
    index.setValue((shown + 1) % n);
}

int TvSeasonsState::jumpInitialTarget() const { return episodeJumpInitialTarget(m_chunk, total()); }

int TvSeasonsState::jumpAdjustTarget(int target, int step) const { return episodeJumpAdjustTarget(target, step, total()); }

// Targets are episode positions starting at 1, hence the minus one: if chunks held 50, target 50
// would open chunk 0 and target 51 chunk 1.
void TvSeasonsState::jumpTo(int target) { selectChunk((target - 1) / kEpisodeChunkSize); }

QString TvSeasonsState::jumpLabel(int target) const {
    return texts()["episodeOf"].toString().replace("{t}", QString::number(target)).replace("{n}", QString::number(total()));
}

// Takes the card's "index" value. The launch is planned from the whole of m_episodes, not the
// chunk on show, together with the stored source index.
void TvSeasonsState::play(int index) {
    const MediaDetails* d = details();
    if (!m_detail || !d || index < 0 || index >= total()) return;
    AppContainer& app = m_detail->providers()->app();
    // Stays unset for titles that aren't anime, which is different from an anime title with an
    // empty source list.
    std::optional<std::vector<PlaybackSource>> animeSources;
    PlaybackSource::StreamLoader fallback;
    if (isAnime()) {
        animeSources = m_detail->animeSources();
        fallback = m_detail->animeFallback();
    }
    auto launch = planEpisodeLaunch(playbackSourcesContext(app), animeSources, *d, index, m_episodes,
                                    m_detail->dramaShows(), m_detail->providers()->preferredSourceIndex().value(), fallback);
    if (!launch) {
        m_detail->showNoSources();
        // No player gets pushed on this path, so nobody else would call playerClosed; it is run
        // here to put the focus back.
        playerClosed();
        return;
    }
    Q_EMIT playerRequested(m_detail->playerPage(tvPlayerParamsFor(std::move(*launch))));
}

void TvSeasonsState::playerClosed() {
    const MediaDetails* d = details();
    if (!m_detail || !d) return;
    const auto& played = m_detail->providers()->app().tvPlayer().providers().playedEpisode();
    // The record holds the last played episode of whichever title that was, so the id is compared
    // before its season and index are applied here. The player may have moved on to another
    // episode or season than the one started.
    if (played && played->mediaId == d->item.id) focusEpisode(played->episodeIndex, static_cast<int>(played->seasonNumber));
}

void TvSeasonsState::focusEpisode(int episodeIndex, int seasonNumber) {
    // episodeIndex counts from 0, so it is divided directly, unlike the target in jumpTo. The
    // chunk is set before the rebuild so that the new view already contains the episode.
    m_chunk = episodeIndex / kEpisodeChunkSize;
    if (!isAnime() && seasonNumber != m_season) {
        // selectSeason won't do here, as it would reset the chunk just worked out to 0.
        m_season = seasonNumber;
        followSeason();
    } else {
        rebuild();
    }
    m_pendingFocus = -1;  // notify even when the same episode is asked again
    // Comes after the rebuild, so the page is told of the focus once the view has the right season
    // and chunk. If that season is still loading, the index is set before its cards exist.
    setPendingFocusIndex(episodeIndex);
}

}  // namespace zelvik::app
