#include "features/player/tv_player_option_model.hpp"

#include <utility>

namespace zelvik::app {

TvPlayerOptionModel::TvPlayerOptionModel(QObject* parent) : QAbstractListModel(parent) {}

void TvPlayerOptionModel::setRows(std::vector<Row> rows, int focused) {
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        m_focused = focused;
        endResetModel();
        return;
    }
    // The roles that moved, per row, before the model takes the new rows.
    std::vector<std::pair<int, QList<int>>> changes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& shown = m_rows[i];
        const int row = int(i);
        QList<int> roles;
        if (shown.label != rows[i].label) roles.push_back(LabelRole);
        if (shown.badge != rows[i].badge) roles.push_back(BadgeRole);
        if (shown.selected != rows[i].selected) roles.push_back(SelectedRole);
        if ((row == m_focused) != (row == focused)) roles.push_back(FocusedRole);
        if (!roles.isEmpty()) changes.emplace_back(row, std::move(roles));
    }
    m_rows = std::move(rows);
    m_focused = focused;
    for (const auto& [row, roles] : changes) rowChanged(row, roles);
}

void TvPlayerOptionModel::setFocusedIndex(int focused) {
    const int before = std::exchange(m_focused, focused);
    if (before == focused) return;
    rowChanged(before, {FocusedRole});
    rowChanged(focused, {FocusedRole});
}

void TvPlayerOptionModel::rowChanged(int row, const QList<int>& roles) {
    if (row < 0 || row >= rowCount()) return;
    Q_EMIT dataChanged(index(row), index(row), roles);
}

int TvPlayerOptionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TvPlayerOptionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = m_rows[std::size_t(index.row())];
    switch (role) {
    case LabelRole: return row.label;
    case BadgeRole: return row.badge;
    case SelectedRole: return row.selected;
    case FocusedRole: return index.row() == m_focused;
    }
    return {};
}

QHash<int, QByteArray> TvPlayerOptionModel::roleNames() const {
    return {{LabelRole, "label"}, {BadgeRole, "badge"}, {SelectedRole, "selected"}, {FocusedRole, "focused"}};
}

}  // namespace zelvik::app
