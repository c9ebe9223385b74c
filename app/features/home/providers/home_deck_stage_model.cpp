/*
 * Turns the deck's queue into one flat QML record per entry and reports when the selection or its
 * record changes. New inputs go through update, which syncs the queue and then rebuilds the rows,
 * while select moves the selection alone. The rows must keep the queue's order, because the
 * selected record is looked up in the row model by the queue's index.
 */
#include "features/home/providers/home_deck_stage_model.hpp"

#include "core/models/qml_values.hpp"

#include <QQmlEngine>

namespace zelvik::app {

DeckStageModel::DeckStageModel(QObject* parent) : HomeStageModel(parent) {
    QQmlEngine::setObjectOwnership(&m_queueModel, QQmlEngine::CppOwnership);
}

void DeckStageModel::update(bool) {
    // Both are copied before the sync, which can move the selection. An entry that slides from
    // index 2 to 3 keeps its key but still has to be announced, as does a new key at the same
    // index.
    const int index = m_queue.selectedIndex();
    const auto key = m_queue.selectedKey();
    m_queue.sync(buildDeckQueue(inputs()));
    // The rows are rebuilt before the signal below, so that its receivers read the new record at
    // the new index.
    refreshTexts();
    if (index != m_queue.selectedIndex() || key != m_queue.selectedKey()) Q_EMIT selectionChanged();
}

void DeckStageModel::refreshTexts() {
    std::vector<StageListModel::Row> rows;
    const std::string locale = localeCode();
    for (const DeckQueueEntry& entry : m_queue.entries()) {
        // Only the resume entry looks up saved progress; the others pass an empty value.
        const DeckEntryView v =
            deckEntryView(entry, locale, entry.isResume ? fractionOf(entry.item) : std::optional<double>());
        QVariantMap map;
        const QString key = qs(entry.key());
        map.insert(QStringLiteral("key"), key);
        switch (entry.kind) {
        case DeckQueueEntry::Kind::media:
            map.insert(QStringLiteral("kind"), QStringLiteral("media"));
            map.insert(QStringLiteral("payload"), mediaItemToQml(entry.item));
            break;
        case DeckQueueEntry::Kind::sports:
            map.insert(QStringLiteral("kind"), QStringLiteral("sports"));
            // The source index is a position in the event or channel inputs, not in the queue, so
            // it holds only for the inputs the queue was built from.
            map.insert(QStringLiteral("payload"), eventAt(entry.sourceIndex));
            break;
        case DeckQueueEntry::Kind::iptv:
            map.insert(QStringLiteral("kind"), QStringLiteral("iptv"));
            map.insert(QStringLiteral("payload"), channelAt(entry.sourceIndex));
            break;
        }
        map.insert(QStringLiteral("isResume"), entry.isResume);
        map.insert(QStringLiteral("title"), qs(v.title));
        map.insert(QStringLiteral("subtitle"), qs(v.subtitle));
        map.insert(QStringLiteral("subtitleAccent"), v.subtitleAccent);
        map.insert(QStringLiteral("trailing"), qs(v.trailing));
        map.insert(QStringLiteral("trailingRole"), qs(v.trailingRole));
        map.insert(QStringLiteral("synopsis"), qs(v.synopsis));
        map.insert(QStringLiteral("scoreValue"), qs(v.scoreValue));
        map.insert(QStringLiteral("scoreLabel"), qs(v.scoreLabel));
        map.insert(QStringLiteral("scoreRole"), qs(v.scoreRole));
        map.insert(QStringLiteral("badgeLeft"), qs(v.badgeLeft));
        map.insert(QStringLiteral("badgeRight"), qs(v.badgeRight));
        map.insert(QStringLiteral("badgeDot"), v.badgeDot);
        map.insert(QStringLiteral("artUrl"), qs(v.artUrl));
        map.insert(QStringLiteral("fallbackIcon"), qs(v.fallbackIcon));
        map.insert(QStringLiteral("fallbackLabel"), qs(v.fallbackLabel));
        map.insert(QStringLiteral("fallbackTitle"), qs(v.fallbackTitle));
        map.insert(QStringLiteral("live"), v.live);
        rows.emplace_back(key, std::move(map));
    }
    // During update the index is already new while the rows are still old. The comparison
    // therefore serves the case of an unmoved selection whose texts changed; moves are caught in
    // update by index and key.
    const QVariantMap before = selected();
    m_queueModel.setRows(std::move(rows));
    if (selected() != before) Q_EMIT selectionChanged();
}

bool DeckStageModel::select(int index) {
    if (!m_queue.select(index)) return false;
    // No record carries a selected flag, so the rows need no rebuild here.
    Q_EMIT selectionChanged();
    return true;
}

}  // namespace zelvik::app
