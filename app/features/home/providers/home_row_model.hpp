// One home row as a QML list model. A new list is applied row by row by item key (media type,
// "_", id): rows of titles that stay keep their delegates (and so the focus), moved rows move,
// and a list equal to the shown one changes nothing.
#pragma once

#include "core/models/media_item.hpp"

#include <QAbstractListModel>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

namespace zelvik::app {

// "movie_42": how the home tells titles apart.
std::string homeItemKey(const MediaItem& item);

class HomeRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home feed")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, ItemKeyRole };

    explicit HomeRowModel(QObject* parent = nullptr);

    void setItems(const std::vector<MediaItem>& items);
    const std::vector<MediaItem>& items() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }
    // The item's map form at `row`; undefined outside the list.
    Q_INVOKABLE QVariant get(int row) const;
    // The row holding the title of `key`, or -1.
    Q_INVOKABLE int indexOfKey(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    // Once per setItems that changed anything, after the model has its new rows.
    void itemsChanged();

private:
    std::vector<MediaItem> m_rows;
    std::vector<std::string> m_keys;
    mutable std::vector<QVariant> m_maps;  // each row's map form, made on first read
};

}  // namespace zelvik::app
