// Where an item stands among the app's routes: the pages of a StackView and the dialogs
// (popups) opened over them.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace zelvik::app {

class Routes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // True when `item` lies in a page of a StackView, that page is the view's current one,
    // and no popup is open in the window.
    Q_INVOKABLE bool isCurrentRoute(QQuickItem* item) const;
    // True while `item` exists in a shown window.
    Q_INVOKABLE bool isMounted(QQuickItem* item) const;
    // The root item of `item`'s window, and the item holding its active focus.
    Q_INVOKABLE QQuickItem* windowContentItem(QQuickItem* item) const;
    Q_INVOKABLE QQuickItem* activeFocusItem(QQuickItem* item) const;
    // The page stack (StackView) `item` lies in, or null.
    Q_INVOKABLE QQuickItem* navigatorOf(QQuickItem* item) const;
    // When a PopGuard under `route` refuses to be popped: runs its popRefused and answers true.
    Q_INVOKABLE bool refusePop(QQuickItem* route) const;
    // Calls `callback` once `count` frames of `context`'s window have been shown (a frame is
    // asked for each time), counting from when `context` joins a window if it has none yet;
    // never when `context` or its window goes away first.
    Q_INVOKABLE void afterFrames(QQuickItem* context, int count, QJSValue callback);

    // True while a popup (a dialog) is open in `window`.
    static bool anyPopupOpen(const QQuickWindow* window);
};

}  // namespace zelvik::app
