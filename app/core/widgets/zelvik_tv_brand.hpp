// Painted parts of the brand and of the theme preview cards.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

// The vector mark: a rounded square in an accent gradient with film perforations and a
// play triangle.
class ZelvikVectorMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor gradientStart MEMBER start_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor gradientEnd MEMBER end_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor ink MEMBER ink_ NOTIFY colorsChanged)

public:
    explicit ZelvikVectorMark(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void colorsChanged();

private:
    QColor start_, end_, ink_;
};

// A preset's layout in miniature, drawn in that preset's skin.
class ThemeSchematicThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int preset MEMBER preset_ NOTIFY changed)
    Q_PROPERTY(bool dark MEMBER dark_ NOTIFY changed)

public:
    explicit ThemeSchematicThumbnail(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    int preset_ = 0;
    bool dark_ = true;
};

}  // namespace zelvik::app
