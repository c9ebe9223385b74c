/*
 * Gathers what a detail page shows into one map and starts playback from it. open acquires the
 * details and connects the providers' signals; each change leads to rebuild, which makes the whole
 * map anew and emits viewChanged. Until details are loaded, the item given by the page stands in
 * for them. play turns the same sources into a playerRequested signal, and playerClosed must
 * follow to lift the busy state and move the focus to the played episode. The destructor gives
 * back what open and followAnime acquired.
 */
#include "features/detail/presentation/tv_detail_state.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/models/media_item_list_model.hpp"
#include "core/models/qml_values.hpp"
#include "core/navigation/routes.hpp"
#include "core/services/asian_drama_service.hpp"
#include "core/services/resolver_providers.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "features/detail/providers/anime_episodes_provider.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "features/detail/shared/anime_metadata.hpp"
#include "features/detail/shared/playback_launch_plan.hpp"
#include "features/player/anime_sources.hpp"
#include "features/player/app_tv_player_environment.hpp"
#include "features/player/playback_source.hpp"
#include "features/player/playback_sources.hpp"
#include "features/player/player_texts.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "l10n/text_table.hpp"
#include "main/app_container.hpp"

#include <QDebug>
#include <QQmlComponent>

namespace zelvik::app {

namespace {

// The names in braces are filled in by rebuild, so each translation must keep them exactly as they
// are; the order within a sentence is free.
constexpr KeyedText kTexts[] = {
    {"synopsis", {"Synopsis", "Tóm tắt", "简介"}},
    {"noSynopsis", {"No synopsis available.", "Không có tóm tắt.", "暂无简介。"}},
    {"starring", {"Starring", "Diễn viên chính", "主演"}},
    {"genres", {"Genres", "Thể loại", "类型"}},
    {"rating", {"Rating: {rating} out of 10", "Được đánh giá {rating} trên 10", "评分 {rating}，满分 10 分"}},
    {"season", {"{n} Season", "{n} mùa", "{n} 季"}},
    {"seasons", {"{n} Seasons", "{n} mùa", "{n} 季"}},
    {"airing", {"Ep {episode} in {countdown}", "Tập {episode} sau {countdown}", "{countdown}后播出第 {episode} 集"}},
    {"cast", {"Cast & Crew", "Diễn viên & đoàn làm phim", "演职人员"}},
    {"related", {"Related Anime", "Anime liên quan", "相关动画"}},
    {"characters", {"Characters & Voice Actors", "Nhân vật & Lồng tiếng", "角色与配音"}},
    {"moreLikeThis", {"More Like This", "Nội dung tương tự", "类似推荐"}},
    {"playMovie", {"Play Movie", "Phát phim", "播放电影"}},
    {"playS1E1", {"Play S1E1", "Phát S1E1", "播放 S1E1"}},
    {"continueSE", {"Continue S{season}E{episode}", "Xem tiếp S{season}E{episode}", "继续观看 S{season}E{episode}"}},
    {"playEpisode1", {"Play Episode 1", "Phát tập 1", "播放第 1 集"}},
    {"continueEpisode", {"Continue Episode {episode}", "Xem tiếp tập {episode}", "继续观看第 {episode} 集"}},
    {"source", {"Source: {label}", "Nguồn: {label}", "来源：{label}"}},
    {"playTrailer", {"Play Trailer", "Phát đoạn giới thiệu", "播放预告片"}},
    {"inMyList", {"In My List", "Đã có trong danh sách", "已在收藏"}},
    {"addToMyList", {"Add to My List", "Thêm vào danh sách của tôi", "加入收藏"}},
    {"failed", {"Failed to load details:", "Không thể tải chi tiết:", "加载详情失败："}},
    {"goBack", {"Go Back", "Quay lại", "返回"}},
};

QString q(const std::string& s) { return QString::fromStdString(s); }

// Fills one placeholder and leaves others standing: "Ep {episode} in {countdown}" with episode 5
// becomes "Ep 5 in {countdown}". Texts with two placeholders therefore need two nested calls.
QString fill(QString text, const char* key, const QString& value) {
    return text.replace(QLatin1Char('{') + QLatin1String(key) + QLatin1Char('}'), value);
}

// Any type other than "tv" and "anilist" counts as a movie. The result also serves as the key for
// stored series progress, so "anime" and "tv" must match the names used there.
std::string kindOf(const std::string& mediaType) {
    if (mediaType == "tv") return "tv";
    if (mediaType == "anilist") return "anime";
    return "movie";
}

QVariantList labelsOf(const std::vector<PlaybackSource>& sources) {
    QVariantList out;
    for (const auto& s : sources) out << q(s.label);
    return out;
}

}  // namespace

TvDetailState::TvDetailState(QObject* parent) : QObject(parent) {}

TvDetailState::~TvDetailState() {
    *m_alive = false;
    // Each release pairs with one acquire in open or one watch in followAnime. The stored key and
    // query are used, because the title in a freshly built query may have changed since.
    if (m_providers) {
        if (m_key) m_providers->details().release(*m_key);
        if (m_animeQuery) m_providers->animeEpisodes().release(*m_animeQuery);
    }
}

void TvDetailState::setItemMap(const QVariantMap& map) {
    if (m_page) return;  // the page's title is fixed once it is open
    m_itemMap = map;
    const std::optional<MediaItem> item = mediaItemFromQml(QVariant(map));
    // An unreadable map leaves the earlier m_item in place but marks it invalid, and open then
    // refuses to start.
    m_itemValid = item.has_value();
    if (item) m_item = *item;
    else qWarning() << "[detail] unreadable item";
    Q_EMIT itemChanged();
}

void TvDetailState::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    rebuild();
}

QVariantMap TvDetailState::texts() const { return localizedTexts(kTexts, m_locale); }

QString TvDetailState::status() const {
    // Before open there is no load at all, and that reads as loading rather than as an error.
    if (!m_load || m_load->status == LoadState::Status::loading) return QStringLiteral("loading");
    return m_load->status == LoadState::Status::failed ? QStringLiteral("error") : QStringLiteral("ready");
}

QString TvDetailState::errorText() const { return m_load ? m_load->error : QString(); }

// The reference points into m_details or m_item, so it must not be kept across followDetails,
// which replaces m_details.
const MediaItem& TvDetailState::shownItem() const { return m_details ? m_details->item : m_item; }

void TvDetailState::open(QQuickItem* page) {
    // The page can be opened once. m_page is set before the providers are looked up, so a failed
    // lookup is not tried again by a second call.
    if (m_page || !page || !m_itemValid) return;
    m_page = page;
    m_providers = DetailProviders::of(page);
    if (!m_providers) {
        qWarning() << "[detail] the app's providers are not set";
        return;
    }
    AppContainer& app = m_providers->app();
    // The index is shared through the providers, so a choice made on another page is cleared here.
    // This comes before the connection below and so causes no rebuild of a half-opened page.
    m_providers->preferredSourceIndex().setValue(0);
    connect(&m_providers->preferredSourceIndex(), &PreferredSourceIndex::valueChanged, this, &TvDetailState::rebuild);
    connect(&app.favorites(), &FavoritesNotifier::changed, this, &TvDetailState::rebuild);
    connect(&app.animeAudioMode(), &AnimeAudioMode::modeChanged, this, &TvDetailState::rebuild);

    // The key is kept for the page's whole life so that the destructor releases the very entry
    // acquired here.
    m_key = std::make_unique<DetailKey>(DetailKey{m_item.id, m_item.mediaType});
    m_load = m_providers->details().acquire(*m_key);
    connect(m_load, &LoadState::changed, this, &TvDetailState::followDetails);

    const std::string kind = kindOf(m_item.mediaType);
    if (kind == "anime") {
        // The AniList button follows the link and the list.
        connect(&app.anilistAuth(), &AnilistAuthNotifier::changed, this, &TvDetailState::rebuild);
        connect(&app.anilistList(), &AnilistListNotifier::changed, this, &TvDetailState::rebuild);
    }
    // Films get no progress watch; m_progress stays null for them, and readers must check it.
    if (kind == "tv" || kind == "anime") {
        m_progress = std::make_unique<SeriesProgressWatch>(app.storage(), kind, m_item.id);
        connect(m_progress.get(), &SeriesProgressWatch::changed, this, &TvDetailState::rebuild);
    }
    // Not awaited: the page is shown without drama matches, and the coroutine rebuilds it when
    // they arrive.
    if (kind != "anime") loadDramaShows(m_item.id);
    // Called once by hand so that the first view exists without waiting for a signal, including
    // when the load has already finished.
    followDetails();
}

QCoro::Task<> TvDetailState::loadDramaShows(std::int64_t id) {
    // A copy of the shared flag outlives the page, so the check after the wait does not need to
    // read a member of a destroyed object.
    const std::shared_ptr<bool> alive = m_alive;
    std::vector<AsianDramaShow> shows;
    try {
        shows = co_await m_providers->app().asianDramaMatches().get(id);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[detail] drama matches:" << e.what();
    }
    // A failed lookup also gets here, with an empty list, and the view is still rebuilt from the
    // remaining sources.
    if (!*alive) co_return;
    m_dramaShows = std::move(shows);
    rebuild();
}

void TvDetailState::followDetails() {
    if (!m_providers || !m_key) return;
    const auto* value = m_providers->details().value(*m_key);
    // Details count only while the load reads loaded. During a load or after a failure they are
    // cleared, and shownItem falls back to the item the page was given.
    m_details = value && m_load && m_load->status == LoadState::Status::loaded ? *value : std::nullopt;
    // The query must be brought up to date before rebuild, because the anime sources are built
    // from the episode state found under it.
    followAnime();
    rebuild();
}

// The query depends on whether details are present: a title or backdrop that differs from the
// given item's makes a different query, which followAnime then has to switch to. A romaji title
// missing from the details is taken from the item.
AnimeEpisodesQuery TvDetailState::animeQuery() const {
    AnimeEpisodesQuery query;
    query.title = m_details ? m_details->item.title : m_item.title;
    query.romajiTitle = m_details && m_details->romajiTitle ? m_details->romajiTitle : m_item.romajiTitle;
    query.backdropUrl = m_details ? m_details->item.backdropPath : m_item.backdropPath;
    return query;
}

void TvDetailState::followAnime() {
    if (kindOf(m_item.mediaType) != "anime" || !m_providers) return;
    const AnimeEpisodesQuery query = animeQuery();
    // Details may signal many times with the same titles; an equal query keeps the present watch
    // and its count unchanged.
    if (m_animeQuery == query) return;
    AnimeEpisodesProvider& provider = m_providers->animeEpisodes();
    // Watch the new query before releasing the old one.
    AnimeEpisodesRun* run = provider.watch(query);
    if (m_animeQuery) provider.release(*m_animeQuery);
    m_animeQuery = query;
    // Unique connections matter because this code runs again for each new query, while the
    // provider stays the same. A plain connection would add one more call per query to every
    // signal.
    connect(run, &AnimeEpisodesRun::finished, this, &TvDetailState::rebuild, Qt::UniqueConnection);
    // A member function: a unique connection refuses a lambda, so the page never followed reruns.
    connect(&provider, &AnimeEpisodesProvider::runReplaced, this, &TvDetailState::followAnimeRerun,
            Qt::UniqueConnection);
}

// The signal does not say here which run was replaced, so the page looks up the run for its own
// query. If that run was already connected, the unique connection adds nothing.
void TvDetailState::followAnimeRerun() {
    if (!m_providers || !m_animeQuery) return;
    if (auto* r = m_providers->animeEpisodes().runFor(*m_animeQuery))
        connect(r, &AnimeEpisodesRun::finished, this, &TvDetailState::rebuild, Qt::UniqueConnection);
    rebuild();
}

std::optional<AnimeEpisodesState> TvDetailState::animeState() const {
    // The query is set for anime alone, so other kinds get no value here.
    if (!m_providers || !m_animeQuery) return std::nullopt;
    const auto* entry = m_providers->app().animeEpisodes().find(*m_animeQuery);
    return entry ? entry->value : std::nullopt;
}

std::vector<PlaybackSource> TvDetailState::animeSources() const {
    if (!m_providers || kindOf(m_item.mediaType) != "anime") return {};
    const std::optional<std::int64_t> malId = m_details ? m_details->malId : std::nullopt;
    // Left without a value until details arrive, which keeps "not known yet" apart from a known
    // but empty episode list.
    std::optional<std::vector<TvEpisode>> episodes;
    if (m_details) episodes = m_details->animeEpisodes;
    return buildAnimeSources(animeSourcesContext(m_providers->app()), shownItem().id, animeQuery(), animeState(),
                             episodes, malId);
}

PlaybackSource::StreamLoader TvDetailState::animeFallback() const {
    // Without an episode state there is nothing to resolve from, and the caller gets an empty
    // loader that it must test before calling.
    const auto state = animeState();
    if (!state || !m_providers) return {};
    return buildArtemisFallbackResolver(animeSourcesContext(m_providers->app()), state,
                                        m_details ? m_details->malId : std::nullopt);
}

// Makes every entry again from the present state, so no value from an earlier state can linger. It
// may run before details or providers exist, so each part checks what it reads.
void TvDetailState::rebuild() {
    QVariantMap v;
    const QVariantMap t = texts();
    const std::string locale = m_locale.toStdString();
    const MediaItem& shown = shownItem();
    const std::string kind = kindOf(m_item.mediaType);
    // True only when details are present, which is why later branches under released may read
    // m_details without a check of their own.
    const bool released = m_details && m_details->isReleased();
    v["kind"] = q(kind);
    v["hasDetails"] = m_details.has_value();
    v["released"] = released;
    v["title"] = q(shown.title);
    v["shownItem"] = posterItemToQml(shown);
    v["tagline"] = shown.tagline && !shown.tagline->empty() ? q(*shown.tagline) : QString();
    v["backdropUrl"] = webImageAddress(TmdbConfig::backdropUrl(shown.backdropPath));
    v["overview"] = q(shown.overview);

    QVariantList facts;
    // The spoken text defaults to the visible one. The rating differs: "★ 8.1" on screen is spoken
    // as "Rating: 8.1 out of 10".
    auto fact = [&facts](const QString& text, const QString& spoken = {}) {
        facts << QVariantMap{{"text", text}, {"spoken", spoken.isEmpty() ? text : spoken}};
    };
    // An average of 0 shows no rating fact at all.
    if (shown.voteAverage > 0) {
        const QString rating = q(shown.formattedRating());
        fact(QStringLiteral("★ ") + rating, fill(t["rating"].toString(), "rating", rating));
    }
    if (!shown.year().empty()) fact(q(shown.year()));
    // A season count takes the place of the running time: 1 gives "1 Season", 3 gives "3 Seasons",
    // and 0 falls through to the duration if there is one.
    if (m_details && m_details->numberOfSeasons > 0) {
        const auto n = m_details->numberOfSeasons;
        fact(fill(t[n == 1 ? "season" : "seasons"].toString(), "n", QString::number(n)));
    } else if (!shown.formattedDuration().empty()) {
        fact(q(shown.formattedDuration()));
    }
    if (kind == "anime" && m_details) {
        if (!m_details->studios.empty()) fact(q(m_details->studios.front()));
        if (m_details->season && m_details->seasonYear)
            fact(q(animeSeasonLabel(locale, *m_details->season)) + QLatin1Char(' ') + QString::number(*m_details->seasonYear));
        if (m_details->format) fact(q(animeFormatLabel(locale, *m_details->format)));
        if (m_details->nextAiring) {
            const std::string countdown = animeAiringCountdown(m_details->nextAiring->airingAt);
            // An empty countdown drops the fact, as the sentence would have a gap.
            if (!countdown.empty())
                fact(fill(fill(t["airing"].toString(), "episode", QString::number(m_details->nextAiring->episode)),
                          "countdown", q(countdown)));
        }
    }
    v["facts"] = facts;

    // Buttons.
    QString playLabel;
    QVariantList sourceLabels;
    bool sourceAlways = false;
    // For an unreleased title the play label stays empty, and that also keeps the source and audio
    // labels empty below.
    if (released && m_providers) {
        AppContainer& app = m_providers->app();
        const auto progress = m_progress ? m_progress->value() : std::nullopt;
        if (kind == "anime") {
            // The format is tested before progress, so an anime film reads "Play Movie" even when
            // some progress is stored. For a series, a stored episode below 1 counts as not
            // started.
            if (m_details->format == "MOVIE") playLabel = t["playMovie"].toString();
            else if (!progress || progress->episodeNumber < 1) playLabel = t["playEpisode1"].toString();
            else playLabel = fill(t["continueEpisode"].toString(), "episode", QString::number(progress->episodeNumber));
            sourceLabels = labelsOf(animeSources());
        } else if (kind == "tv") {
            playLabel = progress ? fill(fill(t["continueSE"].toString(), "season", QString::number(progress->seasonNumber)),
                                        "episode", QString::number(progress->episodeNumber))
                                 : t["playS1E1"].toString();
            // The identities the series' sources are built from, so the label is the source put first.
            const auto& engineSources = app.zelvikSources().sources();
            for (const auto& id : availableSourceIdentities(!m_dramaShows.empty(), &engineSources, "tv",
                                                            decoderAvailability(app.engine())))
                sourceLabels << q(id.label);
            // A series names its source even when there is just one; films and anime name it only
            // when there are at least two to choose from.
            sourceAlways = true;
        } else {
            playLabel = t["playMovie"].toString();
            sourceLabels = labelsOf(buildMovieSources(playbackSourcesContext(app), m_dramaShows, shown.id,
                                                      m_details ? m_details->imdbId : std::nullopt));
        }
    }
    v["playLabel"] = playLabel;
    QString sourceLabel;
    if (!playLabel.isEmpty() && !sourceLabels.isEmpty() && (sourceAlways || sourceLabels.size() >= 2)) {
        const int stored = m_providers->preferredSourceIndex().value();
        // The stored index may not fit this title's list. With 2 sources a stored 3 shows the
        // first one, and the stored value itself is left alone. stepSource applies the same rule,
        // so both agree on what is shown.
        const int index = stored >= 0 && stored < sourceLabels.size() ? stored : 0;
        sourceLabel = fill(t["source"].toString(), "label", sourceLabels[index].toString());
    }
    v["sourceLabel"] = sourceLabel;
    v["sourceCount"] = sourceLabels.size();
    QString audioLabel;
    if (!playLabel.isEmpty() && kind == "anime") {
        audioLabel = animeAudioModeLabel(m_providers->app().animeAudioMode().mode(), locale);
    }
    v["audioLabel"] = audioLabel;

    QVariant trailer;
    if (m_details) {
        if (const auto video = m_details->primaryTrailer())
            trailer = QVariantMap{{"key", q(video->key)}, {"site", q(video->site)}, {"type", q(video->type)}};
    }
    v["trailer"] = trailer;

    // My List holds favourites by type and id: a film and a series may share an id.
    bool inList = false;
    if (m_providers)
        for (const MediaItem& f : m_providers->app().favorites().items())
            inList = inList || (f.id == m_item.id && f.mediaType == m_item.mediaType);
    v["inMyList"] = inList;
    v["myListLabel"] = t[inList ? "inMyList" : "addToMyList"];
    QString anilistLabel, anilistKind;
    if (kind == "anime" && m_providers) {
        AppContainer& app = m_providers->app();
        const bool linked = app.anilistAuth().linked();
        // The list is asked for an entry only while an account is linked; otherwise the button is
        // built without one.
        const AnilistButton button =
            anilistButton(m_locale.toStdString(), linked, linked ? app.anilistList().entryFor(shown.id) : std::nullopt,
                          m_details ? m_details->episodeCount : std::nullopt);
        anilistLabel = q(button.text);
        anilistKind = q(button.kind);
    }
    v["anilistLabel"] = anilistLabel;
    v["anilistKind"] = anilistKind;
    // 0 stands for an unknown count, which the AniList entry editor's open also reads as unknown.
    v["episodeCount"] = m_details && m_details->episodeCount ? static_cast<int>(*m_details->episodeCount) : 0;

    // Body and rows.
    QStringList starring;
    QVariantList cast;
    if (m_details) {
        for (const CastItem& c : m_details->cast) {
            // The starring line stops at five names, while the cast row takes everyone.
            if (starring.size() < 5) starring << q(c.name);
            cast << QVariantMap{{"id", QVariant::fromValue<qint64>(c.id)},
                                {"name", q(c.name)},
                                {"character", q(c.character)},
                                // No photo: no address, so the card shows the person icon rather
                                // than the catalogue's grey placeholder picture.
                                {"profileUrl", c.profilePath && !c.profilePath->empty()
                                                   ? webImageAddress(c.profileUrl()) : QString()}};
        }
    }
    v["starring"] = starring.join(QStringLiteral(", "));
    QStringList genres;
    for (const auto& g : shown.genreNames) genres << q(g);
    v["genres"] = genres.join(QStringLiteral(", "));
    v["cast"] = cast;
    QVariantList relations, characters, recommendations;
    if (m_details && kind == "anime") {
        for (const AnimeRelation& r : m_details->relations)
            relations << QVariantMap{{"item", posterItemToQml(r.media)},
                                     {"title", q(r.media.title)},
                                     {"posterUrl", webImageAddress(r.media.posterPath.value_or(""))},
                                     {"label", q(animeRelationLabel(locale, r.relationType))}};
        for (const AnimeCharacter& c : m_details->characters)
            characters << QVariantMap{{"name", q(c.name)},
                                      {"imageUrl", webImageAddress(c.imageUrl.value_or(""))},
                                      {"voiceActor", q(c.voiceActorName.value_or(""))}};
    }
    if (m_details)
        for (const MediaItem& r : m_details->recommendations) recommendations << posterItemToQml(r);
    v["relations"] = relations;
    v["characters"] = characters;
    v["recommendations"] = recommendations;
    // released comes first so that m_details is known to exist before its seasons or episodes are
    // read.
    v["showSeasons"] = released && ((kind == "tv" && !m_details->seasons.empty()) ||
                                    (kind == "anime" && !m_details->animeEpisodes.empty()));
    // The finished map is stored in one step before the signal, so a listener does not see a
    // partly filled view.
    m_view = v;
    Q_EMIT viewChanged();
}

void TvDetailState::recordHistory() {
    // History is written only while the page is still mounted. The item recorded is the one the
    // page was opened with, not the version from the details.
    if (!m_providers || !m_itemValid || !m_page || !Routes().isMounted(m_page)) return;
    auto recording = m_providers->app().history().record(m_item);
}

bool TvDetailState::routeOnTop() const { return m_page && Routes().isCurrentRoute(m_page); }

void TvDetailState::setBusy(bool busy) {
    // Repeated calls with the same value emit nothing, so the launch paths may set the state
    // without checking it first.
    if (busy == m_launchBusy) return;
    m_launchBusy = busy;
    Q_EMIT launchBusyChanged();
}

QVariantMap TvDetailState::playerPage(TvPlayerParams params) const {
    if (!m_providers) return {};
    const PlayerPage page = m_providers->app().tvPlayer().page(std::move(params));
    return {{"page", page.page.toString()}, {"properties", page.properties}};
}

void TvDetailState::showNoSources() const {
    if (m_page) showNoPlaybackSources(m_page, m_locale.toStdString());
}

void TvDetailState::play() {
    // Details are required, since the player parameters are built from them; a press before they
    // have loaded does nothing.
    if (m_launchBusy || !m_providers || !m_page || !m_details) return;
    AppContainer& app = m_providers->app();
    const std::string kind = kindOf(m_item.mediaType);
    // A copy, because the reference from shownItem would dangle if the details were replaced.
    const MediaItem item = shownItem();
    const int preferred = m_providers->preferredSourceIndex().value();
    if (kind == "tv") {
        const auto progress = m_progress ? m_progress->value() : std::nullopt;
        // The task is not awaited, but it runs up to its first wait at once. Busy is therefore set
        // before play returns, and a second press is refused. Without progress it starts at season
        // 1, episode 1, with no resume position.
        playSeries(item, progress ? progress->seasonNumber : 1, progress ? progress->episodeNumber : 1,
                   progress ? std::optional<std::int64_t>(progress->positionMs) : std::nullopt);
        return;
    }
    // Films and anime need no loading first, so the route is checked here; a series checks it
    // after its season has arrived.
    if (!routeOnTop()) return;
    if (kind == "anime") {
        QPointer<DetailProviders> providers = m_providers;
        // The callback reads the source index when it is called, not when the plan is made. It
        // holds a guarded pointer to the providers instead of the page, and gives 0 once they are
        // gone.
        auto plan = buildAnimePlaybackLaunchPlan(animeSourcesContext(app), animeQuery(), m_details, item,
                                                 app.storage().getSeriesProgress("anime", item.id),
                                                 [providers] { return providers ? providers->preferredSourceIndex().value() : 0; });
        if (!plan) {
            showNoSources();
            return;
        }
        // Busy is set only after a plan exists, so the early returns above need no reset. It then
        // stays on until playerClosed.
        setBusy(true);
        m_pendingFocusFor = item.id;
        Q_EMIT playerRequested(playerPage(animePlayerParams(item, m_details, std::move(*plan))));
        return;
    }
    auto sources = orderPlaybackSources(
        buildMovieSources(playbackSourcesContext(app), m_dramaShows, item.id, m_details->imdbId), preferred);
    if (sources.empty()) {
        showNoSources();
        return;
    }
    setBusy(true);
    // A film has no episode to focus, so an id left by an earlier launch is cleared.
    m_pendingFocusFor.reset();
    Q_EMIT playerRequested(playerPage(moviePlayerParams(item, m_details, std::move(sources))));
}

// The item is taken by value because the coroutine goes on after the caller's own copy is gone.
QCoro::Task<> TvDetailState::playSeries(MediaItem item, std::int64_t season, std::int64_t episode,
                                        std::optional<std::int64_t> resumeMs) {
    setBusy(true);
    // Both the page and the providers may be destroyed during the wait, so guarded pointers are
    // kept in the coroutine and tested before any member is used.
    QPointer<TvDetailState> self(this);
    QPointer<DetailProviders> providers = m_providers;
    std::vector<TvEpisode> episodes;
    try {
        episodes = co_await providers->seasonEpisodes(item.id, season);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[detail] season" << season << "of" << item.id << "failed:" << e.what();
    }
    // The page may have gone while the season loaded.
    if (!self || !providers) co_return;
    // A failed load leaves the list empty and ends here too. Every exit before the player is
    // requested has to clear busy, or play would stay blocked.
    if (episodes.empty() || !Routes().isMounted(m_page)) {
        setBusy(false);
        co_return;
    }
    auto plan = buildPlaybackLaunchPlan(playbackSourcesContext(providers->app()), m_dramaShows, std::move(episodes),
                                        resumeMs, [providers] { return providers ? providers->preferredSourceIndex().value() : 0; },
                                        episode, item.id);
    // Checked again after the wait: the page can still be mounted but covered by another one, and
    // a player must not open over that.
    if (!routeOnTop()) {
        setBusy(false);
        co_return;
    }
    if (!plan) {
        setBusy(false);
        showNoSources();
        co_return;
    }
    m_pendingFocusFor = item.id;
    Q_EMIT playerRequested(playerPage(seriesPlayerParams(item, std::move(*plan))));
}

void TvDetailState::playerClosed() {
    setBusy(false);
    // The exchange empties the stored id as it reads it, so a second close does not move the focus
    // again.
    if (const auto id = std::exchange(m_pendingFocusFor, std::nullopt)) syncPlayedEpisodeFocus(*id);
}

void TvDetailState::syncPlayedEpisodeFocus(std::int64_t mediaId) {
    if (!m_providers || !m_page || !Routes().isMounted(m_page)) return;
    const auto& played = m_providers->app().tvPlayer().providers().playedEpisode();
    // The played episode is shared by the app's player, so it may belong to another title; the id
    // must match before the page moves its focus. The season and episode come from the player, not
    // from what was launched.
    if (played && played->mediaId == mediaId)
        Q_EMIT focusEpisode(played->episodeIndex, static_cast<int>(played->seasonNumber));
}

void TvDetailState::stepSource() {
    if (!m_providers) return;
    const int n = m_view.value("sourceCount").toInt();
    if (n < 1) return;
    const int stored = m_providers->preferredSourceIndex().value();
    const int shown = stored >= 0 && stored < n ? stored : 0;
    // Steps from the source shown, not from the raw stored index. With 3 sources a stored 2 wraps
    // to 0, and a stored 7 shows 0 and so steps to 1. The valueChanged signal then rebuilds the
    // labels.
    m_providers->preferredSourceIndex().setValue((shown + 1) % n);
}

void TvDetailState::toggleAudio() {
    if (!m_providers) return;
    AnimeAudioMode& mode = m_providers->app().animeAudioMode();
    // Any mode other than "dub" switches to "dub". The label changes through modeChanged, which
    // open connected to rebuild.
    mode.setMode(mode.mode() == "dub" ? "sub" : "dub");
}

void TvDetailState::toggleMyList() {
    if (!m_providers || !m_itemValid) return;
    // Not awaited: the button's label follows from the favourites' changed signal, not from this
    // call returning.
    auto toggling = m_providers->app().favorites().toggle(shownItem());
}

QQmlComponent* TvDetailState::screenComponent(const QString& type) { return m_screens.component(type, "[detail]"); }

}  // namespace zelvik::app
