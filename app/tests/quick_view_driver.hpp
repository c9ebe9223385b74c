// Finding the items of a shown Qt Quick window by object name and sending it remote keys.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QWindow>

namespace zelvik::app::testing {

// By the visual tree: view delegates have no object parent.
inline QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// Visible, and no ancestor faded out.
inline bool isShown(const QQuickItem* item) {
    if (!item || !item->isVisible()) return false;
    for (const QQuickItem* p = item; p; p = p->parentItem())
        if (p->opacity() <= 0) return false;
    return true;
}

// A key press, and its release unless `release` is false.
inline void sendKey(QWindow& window, int key, bool release = true) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    if (release) {
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &up);
    }
}

}  // namespace zelvik::app::testing
