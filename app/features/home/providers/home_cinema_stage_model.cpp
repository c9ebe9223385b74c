/*
 * Keeps one featured title and a list of on-air rows in step with the shared stage inputs, and
 * flattens them into value maps for QML. A new feed enters through update, which checks the
 * featured title first and then rebuilds the rows in refreshTexts, whose signal announces both.
 * The resume card and the rail's visibility are computed from the inputs on each read, so they
 * need no refresh step of their own.
 */
#include "features/home/providers/home_cinema_stage_model.hpp"

#include "core/models/qml_values.hpp"

#include <QQmlEngine>

namespace zelvik::app {

CinemaStageModel::CinemaStageModel(QObject* parent) : HomeStageModel(parent) {
    // The list is a member of this object, so the QML engine must never take ownership of it and
    // delete it.
    QQmlEngine::setObjectOwnership(&m_onAir, QQmlEngine::CppOwnership);
}

void CinemaStageModel::update(bool feedChanged) {
    // Settled before refreshTexts, because the changed signal emitted there also announces the
    // featured title.
    m_featured = keepFeaturedValid(m_featured, inputs(), feedChanged);
    refreshTexts();
}

void CinemaStageModel::refreshTexts() {
    const HomeStageInputs& in = inputs();
    // The loops below index the input lists directly, so neither count may exceed the size passed
    // in here.
    const auto [events, channels] = cinemaOnAirCounts(int(in.events.size()), int(in.channels.size()));
    m_onAirEvents = events;
    std::vector<StageListModel::Row> rows;
    // With history the resume card holds the top place and no row is marked. Without it the first
    // event is top, or the first channel when there are no events.
    const bool topIsRail = in.history.empty();
    for (int i = 0; i < events; ++i) {
        const SportsEvent& e = in.events[std::size_t(i)];
        // The prefix keeps an event and a channel with the same id apart, and the position does so
        // for repeated ids: id 7 in first place gives "event_7_0".
        rows.emplace_back(qs("event_" + e.id + "_" + std::to_string(i)),
                          QVariantMap{{"payload", eventAt(i)},
                                      {"kind", "sports"},
                                      {"name", qs(e.name)},
                                      {"label", qs(stageUpper(e.league && !e.league->empty() ? *e.league : e.category))},
                                      {"top", topIsRail && i == 0}});
    }
    for (int i = 0; i < channels; ++i) {
        const IptvChannel& c = in.channels[std::size_t(i)];
        // An empty number counts as none, so the label falls back to the group in capitals; number
        // 12 gives "CH 12".
        const bool number = c.channelNumber && !c.channelNumber->empty();
        rows.emplace_back(qs("channel_" + c.id + "_" + std::to_string(i)),
                          QVariantMap{{"payload", channelAt(i)},
                                      {"kind", "channel"},
                                      {"name", qs(c.name)},
                                      {"label", qs(number ? "CH " + *c.channelNumber : stageUpper(c.group))},
                                      {"top", topIsRail && events == 0 && i == 0}});
    }
    m_onAir.setRows(std::move(rows));
    Q_EMIT changed();
}

QVariant CinemaStageModel::featured() const {
    // A null pointer value reaches QML as null, whereas an empty QVariant would arrive as
    // undefined.
    return m_featured ? QVariant(mediaItemToQml(*m_featured)) : QVariant::fromValue(nullptr);
}

QVariantMap CinemaStageModel::featuredView() const {
    if (!m_featured) return {};
    const MediaItem& m = *m_featured;
    return {{"key", qs(homeItemKey(m))},
            {"title", qs(m.title)},
            {"overview", qs(m.overview)},
            {"meta", qs(cinemaMetaLine(m, localeCode()))},
            {"rated", m.voteAverage > 0},
            {"rating", qs(m.formattedRating())},
            {"stillUrl", qs(stageStillUrl(m))}};
}

bool CinemaStageModel::showRail() const {
    const HomeStageInputs& in = inputs();
    return !in.history.empty() || !in.events.empty() || !in.channels.empty();
}

QVariantMap CinemaStageModel::resume() const {
    const HomeStageInputs& in = inputs();
    if (in.history.empty()) return {};
    const MediaItem& m = in.history.front();
    const std::optional<double> fraction = fractionOf(m);
    const std::string year = m.year();
    return {{"payload", mediaItemToQml(m)},
            {"title", qs(m.title)},
            {"meta", qs(cinemaKindLabel(m, localeCode()) + (year.empty() ? "" : " · " + year))},
            {"stillUrl", qs(stageStillUrl(m))},
            {"progress", fraction ? *fraction : -1.0}};
}

void CinemaStageModel::selectFeatured(const QVariant& value) {
    std::optional<MediaItem> item = mediaItemFromQml(value);
    // A value that yields no media item leaves the featured title alone, and repeated focus on the
    // same title, compared by key, emits nothing.
    if (!item || (m_featured && homeItemKey(*m_featured) == homeItemKey(*item))) return;
    m_featured = std::move(item);
    Q_EMIT changed();
}

}  // namespace zelvik::app
