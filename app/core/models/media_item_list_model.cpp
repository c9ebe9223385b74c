/*
 * Feeds poster grids from a shared, read-only item list and builds a row's QML map when it is
 * first asked for. setItems compares the new list with the shown one by id and picks a refresh,
 * appended rows or a reset. get and data then read through the map cache, which holds one slot per
 * item, so each of those paths resizes it together with the list swap.
 */
#include "core/models/media_item_list_model.hpp"

#include "core/constants/tmdb_config.hpp"
#include "core/models/qml_values.hpp"

namespace zelvik::app {

QVariant posterItemToQml(const MediaItem& item) {
    QVariantMap map = mediaItemToQml(item);
    map.insert(QStringLiteral("poster_url"), webImageAddress(TmdbConfig::posterUrl(item.posterPath)));
    return map;
}

MediaItemListModel::MediaItemListModel(QObject* parent) : QAbstractListModel(parent), m_items(makeItemList()) {}

void MediaItemListModel::setItems(MediaItemList items) {
    // A null list becomes an empty one, because count and get dereference m_items without a check.
    if (!items) items = makeItemList();
    if (items == m_items) return;
    const std::vector<MediaItem>& shown = *m_items;
    const std::vector<MediaItem>& next = *items;
    bool extends = next.size() >= shown.size();
    // Shown ids 1, 2 and new ids 1, 2, 3 give first = 2 and last = 2, one inserted row; new ids 2,
    // 1, 3 differ at row 0 and cause a reset.
    for (std::size_t i = 0; extends && i < shown.size(); ++i) extends = next[i].id == shown[i].id;
    if (extends) {
        // The shown rows keep their maps: their items are the same titles.
        const int first = static_cast<int>(shown.size());
        const int last = static_cast<int>(next.size()) - 1;
        if (last < first) {
            // The same titles again: their fields may have changed.
            m_items = std::move(items);
            // The old maps go before dataChanged, as views read the rows again during that signal.
            m_maps.assign(m_items->size(), QVariant());
            if (!m_items->empty()) Q_EMIT dataChanged(index(0), index(last));
            return;
        }
        beginInsertRows({}, first, last);
        // The old vector may be freed here, so `shown` must not be used afterwards.
        m_items = std::move(items);
        m_maps.resize(m_items->size());
        endInsertRows();
    } else {
        beginResetModel();
        m_items = std::move(items);
        m_maps.assign(m_items->size(), QVariant());
        endResetModel();
    }
    Q_EMIT countChanged();
}

QVariant MediaItemListModel::get(int row) const {
    if (row < 0 || row >= count()) return {};
    QVariant& map = m_maps[static_cast<std::size_t>(row)];
    if (!map.isValid()) map = posterItemToQml((*m_items)[static_cast<std::size_t>(row)]);
    return map;
}

int MediaItemListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MediaItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
    case ItemRole: return get(index.row());
    case ItemIdRole:
        if (index.row() < count()) return QVariant::fromValue<qint64>((*m_items)[static_cast<std::size_t>(index.row())].id);
        return {};
    }
    return {};
}

QHash<int, QByteArray> MediaItemListModel::roleNames() const {
    return {{ItemRole, "item"}, {ItemIdRole, "itemId"}};
}

}  // namespace zelvik::app
