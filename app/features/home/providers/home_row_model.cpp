/*
 * Applies a new list to a QML model as the removals, moves, inserts and data changes that lead to
 * it, instead of a reset. Items, keys and cached map forms live in three parallel vectors, which
 * must change together between the matching begin and end calls. setItems() first drops rows that
 * are no longer wanted, then fixes the places from top to bottom, then trims what is left over.
 * Reads go through get(), which builds a row's map on demand.
 */
#include "features/home/providers/home_row_model.hpp"

#include "core/models/qml_values.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace zelvik::app {

std::string homeItemKey(const MediaItem& item) { return item.mediaType + "_" + std::to_string(item.id); }

HomeRowModel::HomeRowModel(QObject* parent) : QAbstractListModel(parent) {}

void HomeRowModel::setItems(const std::vector<MediaItem>& items) {
    // Compares contents and order, so an equal list emits no signal and keeps the cached maps.
    if (items == m_rows) return;
    const int before = count();
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const MediaItem& item : items) keys.push_back(homeItemKey(item));

    // Rows whose title left the list go first, from the end so that indices hold.
    const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
    for (int row = count() - 1; row >= 0; --row) {
        if (wanted.count(m_keys[std::size_t(row)])) continue;
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        m_keys.erase(m_keys.begin() + row);
        m_maps.erase(m_maps.begin() + row);
        endRemoveRows();
    }
    // Then each place is filled from a row further down (a move) or by a new row.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int at = int(i);
        if (i < m_keys.size() && m_keys[i] == keys[i]) {
            if (!(m_rows[i] == items[i])) {
                m_rows[i] = items[i];
                // The title stayed but its data changed: dropping the cached map makes get() build
                // a new one.
                m_maps[i] = QVariant();
                Q_EMIT dataChanged(index(at), index(at));
            }
            continue;
        }
        // Places before i are already settled, so the search starts at i; the min keeps the start
        // within the vector when the shown list is shorter.
        auto found = std::find(m_keys.begin() + std::ptrdiff_t(std::min(i, m_keys.size())), m_keys.end(), keys[i]);
        if (found != m_keys.end()) {
            const int from = int(std::distance(m_keys.begin(), found));
            // The row at place i did not match, so the one found lies below it and moves always go
            // up, which beginMoveRows needs to accept the target.
            beginMoveRows({}, from, from, {}, at);
            // Rotating shifts the rows between by one. For keys A B C D with D wanted at place 1,
            // from is 3 and the result is A D B C.
            std::rotate(m_rows.begin() + at, m_rows.begin() + from, m_rows.begin() + from + 1);
            std::rotate(m_keys.begin() + at, m_keys.begin() + from, m_keys.begin() + from + 1);
            std::rotate(m_maps.begin() + at, m_maps.begin() + from, m_maps.begin() + from + 1);
            endMoveRows();
            if (!(m_rows[i] == items[i])) {
                m_rows[i] = items[i];
                m_maps[i] = QVariant();
                Q_EMIT dataChanged(index(at), index(at));
            }
            continue;
        }
        // Each earlier place has been filled by now, so there are at least i rows and the position
        // is valid.
        beginInsertRows({}, at, at);
        m_rows.insert(m_rows.begin() + at, items[i]);
        m_keys.insert(m_keys.begin() + at, keys[i]);
        m_maps.insert(m_maps.begin() + at, QVariant());
        endInsertRows();
    }
    // A repeated key can leave rows past the end.
    if (m_rows.size() > items.size()) {
        // Shown a, a and given a single a: both rows pass the removal step because the key is
        // wanted, place 0 matches, and the second row is removed here.
        beginRemoveRows({}, int(items.size()), count() - 1);
        m_rows.resize(items.size());
        m_keys.resize(items.size());
        m_maps.resize(items.size());
        endRemoveRows();
    }
    if (count() != before) Q_EMIT countChanged();
    Q_EMIT itemsChanged();
}

QVariant HomeRowModel::get(int row) const {
    if (row < 0 || row >= count()) return {};
    // The cache is mutable so that this const read can fill it; an invalid QVariant marks a map
    // not yet made.
    QVariant& map = m_maps[std::size_t(row)];
    if (!map.isValid()) map = mediaItemToQml(m_rows[std::size_t(row)]);
    return map;
}

int HomeRowModel::indexOfKey(const QString& key) const {
    const std::string k = key.toStdString();
    auto it = std::find(m_keys.begin(), m_keys.end(), k);
    return it == m_keys.end() ? -1 : int(std::distance(m_keys.begin(), it));
}

int HomeRowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant HomeRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    if (role == ItemRole) return get(index.row());
    if (role == ItemKeyRole) return QString::fromStdString(m_keys[std::size_t(index.row())]);
    return {};
}

QHash<int, QByteArray> HomeRowModel::roleNames() const { return {{ItemRole, "item"}, {ItemKeyRole, "itemKey"}}; }

}  // namespace zelvik::app
