// Directional focus for QML: Qt Quick has no spatial traversal, so arrows pick the nearest
// focusable item in their direction within a scope, or report the edge.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class TvFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The focusable item nearest to `from` in the direction of `key` (Qt::Key_Left, ...)
    // among the visible, enabled items under `scope` that take focus from the tab chain.
    Q_INVOKABLE QQuickItem* nextInDirection(QQuickItem* scope, QQuickItem* from, int key) const;

    // Key handler for an area: an arrow moves focus, or calls `onEdge` when nothing lies
    // that way. True when the event was an arrow key press (handled either way).
    Q_INVOKABLE bool handleDpadArrow(QObject* keyEvent, QQuickItem* scope, QJSValue onEdge);

    // Scrolls every Flickable around `item` so that it ends centred in each, nested ones
    // included, over `durationMs` with an ease-out cubic curve.
    Q_INVOKABLE void reveal(QQuickItem* item, int durationMs) const;
    // Scrolls `flickable` along `axis` ("contentX" or "contentY") to `to` the same way. A
    // flickable has one scroll per axis: a new one, here or from reveal, replaces a running one.
    Q_INVOKABLE void scrollTo(QQuickItem* flickable, const QString& axis, double to, int durationMs) const;

    // The debounce of back and escape.
    Q_INVOKABLE bool tryHandleBack() const;

    // True when `item` is `ancestor` or lies under it.
    Q_INVOKABLE bool isWithin(QQuickItem* item, QQuickItem* ancestor) const;
    // The area a directional move from `item` searches: its nearest ancestor declaring
    // `property bool tvTraversalScope: true`, else the window's root item.
    Q_INVOKABLE QQuickItem* traversalScopeOf(QQuickItem* item) const;
    // The first control under `area`, in tree order, that takes focus; null when none does or
    // `area` is hidden or disabled.
    Q_INVOKABLE QQuickItem* firstFocusableIn(QQuickItem* area) const;
    // Moves focus down from a hub's segment: to whatever lies below it in its traversal
    // scope, else to the first control of the section's content; else focus stays.
    Q_INVOKABLE void focusTvHubContent(QQuickItem* segment, QQuickItem* content) const;
};

}  // namespace zelvik::app
