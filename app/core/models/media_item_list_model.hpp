// Catalogue items as a QML list model for the poster grids. A new list that extends the shown one
// is applied as appended rows, so that delegates, focus and scroll survive page loads; any other
// change resets the model.
#pragma once

#include "core/models/media_item_list.hpp"

#include <QAbstractListModel>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelvik::app {

// The item's map form for QML, with "poster_url": the poster's address when it is an http(s)
// one (outside data may name other schemes, which count as no image). The map reads back with
// mediaItemFromQml (core/models/qml_values).
QVariant posterItemToQml(const MediaItem& item);

class MediaItemListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screens' state holders")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, ItemIdRole };

    explicit MediaItemListModel(QObject* parent = nullptr);

    void setItems(MediaItemList items);
    const MediaItemList& items() const { return m_items; }
    int count() const { return static_cast<int>(m_items->size()); }
    // The item's map form at `row`; undefined outside the list.
    Q_INVOKABLE QVariant get(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    MediaItemList m_items;
    mutable std::vector<QVariant> m_maps;  // each row's map form, made on first read
};

}  // namespace zelvik::app
