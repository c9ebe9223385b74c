/*
 * Rebuilds everything the kinetic stage shows from the current inputs, in one pass through
 * update(). The pick comes first because the spotlight and resume lists are resolved with it. Each
 * list is then built as keyed rows and handed to its own model, whose pointer stays the same for
 * QML. The pick, its view and the history flag are plain properties, announced together by
 * changed() at the end.
 */
#include "features/home/providers/home_kinetic_stage_model.hpp"

#include "core/models/qml_values.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QQmlEngine>

namespace zelvik::app {

// The list models are members of this object. Without explicit C++ ownership, the QML engine could
// claim a parentless object it is handed and try to delete it.
KineticStageModel::KineticStageModel(QObject* parent) : HomeStageModel(parent) {
    for (StageListModel* m : {&m_scoreboards, &m_spotlight, &m_resume, &m_dial, &m_chips})
        QQmlEngine::setObjectOwnership(m, QQmlEngine::CppOwnership);
}

// The flag for a changed feed is ignored: everything is derived again, which is also what
// refreshTexts() relies on.
void KineticStageModel::update(bool) {
    const HomeStageInputs& in = inputs();
    const std::optional<MediaItem> pick = resolveTonightPick(in.feed);
    // Holds a real null, so QML sees null rather than undefined when there is no pick.
    m_pick = pick ? QVariant(mediaItemToQml(*pick)) : QVariant::fromValue(nullptr);
    // Cleared even without a pick, so that the previous pick's title and art do not linger.
    m_pickView.clear();
    if (pick) {
        m_pickView.insert(QStringLiteral("title"), qs(pick->title));
        m_pickView.insert(QStringLiteral("meta"), qs(tonightPickMeta(*pick)));
        m_pickView.insert(QStringLiteral("artUrl"), qs(stagePreviewArtUrl(*pick)));
    }

    std::vector<StageListModel::Row> rows;
    for (std::size_t i = 0; i < in.events.size() && i < 2; ++i) {
        const SportsEvent& e = in.events[i];
        const auto [line1, line2] = scoreboardLines(e);
        // The position is part of the key, so two events with id 7 become event_7_0 and event_7_1
        // and stay distinct rows. An event that changes place therefore gets a new key.
        rows.emplace_back(qs("event_" + e.id + "_" + std::to_string(i)),
                          QVariantMap{{"payload", eventAt(int(i))},
                                      {"league", qs(scoreboardLeague(e))},
                                      {"quality", qs(scoreboardQuality(e))},
                                      {"line1", qs(line1)},
                                      {"line2", qs(line2)}});
    }
    m_scoreboards.setRows(std::move(rows));

    // The vector was moved from just above; clearing it gives it a known empty state before it is
    // filled again.
    rows.clear();
    const std::vector<MediaItem> spotlight = resolveSpotlightFallbacks(in.feed, pick);
    for (std::size_t i = 0; i < spotlight.size(); ++i) {
        const MediaItem& m = spotlight[i];
        // Only the first title is primary and labelled TOP RATED; one after it is labelled
        // TRENDING.
        rows.emplace_back(qs(homeItemKey(m)), QVariantMap{{"payload", mediaItemToQml(m)},
                                                          {"title", qs(m.title)},
                                                          {"meta", qs(spotlightMeta(m))},
                                                          {"artUrl", qs(stagePreviewArtUrl(m))},
                                                          {"label", i == 0 ? "TOP RATED" : "TRENDING"},
                                                          {"primary", i == 0}});
    }
    m_spotlight.setRows(std::move(rows));

    // Set before the resume loop, which uses it to choose the subtitle and to decide whether saved
    // progress is looked up.
    m_isHistory = !in.history.empty();
    rows.clear();
    HiveStorageService* store = storage();
    for (const MediaItem& m : resolveResumeItems(in, pick)) {
        std::optional<std::pair<std::int64_t, std::int64_t>> episode;
        std::optional<double> fraction;
        // Without history the titles are not resumed ones, so episode and fraction stay unset and
        // the row reports a progress of -1.
        if (m_isHistory && store) {
            // Series progress for "anilist" titles is looked up under "anime"; other media types
            // are used as they are.
            if (auto progress = store->getSeriesProgress(m.mediaType == "anilist" ? "anime" : m.mediaType, m.id))
                episode = std::make_pair(progress->seasonNumber, progress->episodeNumber);
            fraction = savedWatchFraction(m, *store);
        }
        std::string thumb = stagePosterUrl(m);
        // The backdrop stands in only when there is no poster address and the item has a backdrop
        // path.
        if (thumb.empty() && m.backdropPath && !m.backdropPath->empty()) thumb = stageWebImage(m.backdropUrl());
        rows.emplace_back(qs(homeItemKey(m)), QVariantMap{{"payload", mediaItemToQml(m)},
                                                          {"title", qs(m.title)},
                                                          {"subtitle", qs(jumpBackInSubtitle(m, m_isHistory, episode))},
                                                          {"progress", fraction ? *fraction : -1.0},
                                                          {"thumbUrl", qs(thumb)}});
    }
    m_resume.setRows(std::move(rows));

    rows.clear();
    for (std::size_t i = 0; i < in.channels.size(); ++i) {
        const IptvChannel& c = in.channels[i];
        // The position keeps a channel listed twice as two rows. A channel added at the front
        // shifts the positions, and so the keys, of those behind it.
        rows.emplace_back(qs(c.id + "-" + std::to_string(i)),
                          QVariantMap{{"payload", channelAt(int(i))},
                                      {"name", qs(c.name)},
                                      {"number", c.channelNumber ? qs(*c.channelNumber) : QString()}});
    }
    m_dial.setRows(std::move(rows));

    rows.clear();
    for (const MediaItem& m : resolveFormatChipItems(in.feed))
        rows.emplace_back(qs(homeItemKey(m)),
                          QVariantMap{{"payload", mediaItemToQml(m)},
                                      {"title", qs(m.title)},
                                      {"tag", qs(formatChipTag(m))},
                                      {"anime", m.mediaType == "anime" || m.mediaType == "anilist"},
                                      {"posterUrl", qs(stagePosterUrl(m))}});
    m_chips.setRows(std::move(rows));
    // Emitted last, so a handler that reads the pick also finds the lists already filled.
    Q_EMIT changed();
}

}  // namespace zelvik::app
