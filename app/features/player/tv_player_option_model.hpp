// The TV player's option rows as a QML list model. A new list of the same length changes only the
// rows that differ (dataChanged with the roles that moved); another length starts the list over,
// as a new section does. The focused row is the model's own: moving it touches two rows, so a key
// press in a long list re-reads two delegates instead of all of them.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace zelvik::app {

class TvPlayerOptionModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { LabelRole = Qt::UserRole + 1, BadgeRole, SelectedRole, FocusedRole };

    // What a row shows.
    struct Row {
        QString label;
        QString badge;
        bool selected = false;
    };

    explicit TvPlayerOptionModel(QObject* parent = nullptr);

    // The rows, the one at `focused` focused (none when outside the list).
    void setRows(std::vector<Row> rows, int focused);
    void setFocusedIndex(int focused);
    const std::vector<Row>& rows() const { return m_rows; }
    int focusedIndex() const { return m_focused; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void rowChanged(int row, const QList<int>& roles);

    std::vector<Row> m_rows;
    int m_focused = -1;
};

}  // namespace zelvik::app
