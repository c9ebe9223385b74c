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
    // included, over `durationMs` with an ease-out cubic curve, then, when `item` names a
    // `revealItem` (a control's enclosing row or hero), that one the same way; again when the
    // next frames find it moved out of view by a layout (while the focus stays where it was).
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
    // What `autofocus` on a control does when it appears (or starts asking): it takes the
    // active focus only when it is shown and enabled, its page is the current one with no dialog
    // over it, no focused content control is being restored, no control of its own area (its
    // traversal scope, else its page or dialog) holds the focus, and, for a control in a traversal
    // scope, no other control of its page does unless that area was entered (enterArea) while
    // empty. Otherwise it only becomes its focus scope's choice, and only when that scope holds
    // no active focus and has no shown choice.
    Q_INVOKABLE void claimAutofocus(QQuickItem* control);
    // Keeps the focus of content controls under `root` (those inside a traversal scope) across
    // rebuilds: when the focused one goes away or hides and the focus falls to a container, the
    // same control, else the one now in its place (else the nearest) in its traversal scope takes
    // it once the rebuilt layout has been drawn.
    Q_INVOKABLE void keepFocusIn(QQuickItem* root);
    // Focuses `area` (a content scope) so that a control holds the focus: the one it last held,
    // else its first autofocus control, else its first control. False when it has none yet; the
    // focus then stays on the control that had it until the area's first autofocus control asks.
    Q_INVOKABLE bool enterArea(QQuickItem* area);

    // Moves focus down from a hub's segment: to whatever lies below it in its traversal
    // scope, else to the first control of the section's content; else focus stays.
    Q_INVOKABLE void focusTvHubContent(QQuickItem* segment, QQuickItem* content) const;

private:
    void revealWithOuter(QQuickItem* item, int durationMs) const;
    void scrollIntoView(QQuickItem* item, int durationMs) const;
};

}  // namespace zelvik::app
