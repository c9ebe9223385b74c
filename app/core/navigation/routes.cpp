/*
 * Answers where an item stands by reading the live item tree on each call; nothing is cached.
 * StackView and popup items are matched by class name through inherits(), because Qt keeps their
 * C++ types in private headers. refusePop leaves the choice of guard to PopGuard and only signals
 * the one it gets back. afterFrames alone works on after its call returns, with its countdown and
 * connection held in shared pointers by the slot.
 */
#include "core/navigation/routes.hpp"

#include <QPointer>
#include <QQuickWindow>

#include <algorithm>
#include <memory>

#include "core/navigation/pop_guard.hpp"

namespace zelvik::app {

bool Routes::anyPopupOpen(const QQuickWindow* window) {
    if (!window) return false;
    // Popups live as children of the window's overlay layer.
    for (QQuickItem* child : window->contentItem()->childItems()) {
        if (!child->inherits("QQuickOverlay")) continue;
        for (QQuickItem* popup : child->childItems())
            if (popup->inherits("QQuickPopupItem") && popup->isVisible()) return true;
    }
    return false;
}

bool Routes::isMounted(QQuickItem* item) const {
    return item && item->window() && item->window()->isVisible();
}

QQuickItem* Routes::windowContentItem(QQuickItem* item) const {
    return item && item->window() ? item->window()->contentItem() : nullptr;
}

QQuickItem* Routes::activeFocusItem(QQuickItem* item) const {
    return item && item->window() ? item->window()->activeFocusItem() : nullptr;
}

bool Routes::isCurrentRoute(QQuickItem* item) const {
    if (!isMounted(item)) return false;
    // Starts at the parent, so a StackView passed in is judged by the stack around it; navigatorOf
    // starts at the item and would return that StackView itself.
    QQuickItem* view = item->parentItem();
    while (view && !view->inherits("QQuickStackView")) view = view->parentItem();
    if (!view) return false;
    auto* current = view->property("currentItem").value<QQuickItem*>();
    // isAncestorOf is false for an item and itself, so the page needs its own equality test.
    if (!current || !(current == item || current->isAncestorOf(item))) return false;
    return !anyPopupOpen(item->window());
}

QQuickItem* Routes::navigatorOf(QQuickItem* item) const {
    for (QQuickItem* p = item; p; p = p->parentItem())
        if (p->inherits("QQuickStackView")) return p;
    return nullptr;
}

bool Routes::refusePop(QQuickItem* route) const {
    PopGuard* guard = PopGuard::refusingGuardIn(route);
    if (!guard) return false;
    // Only the first refusing guard is told, even when several under the route refuse.
    Q_EMIT guard->popRefused();
    return true;
}

void Routes::afterFrames(QQuickItem* context, int count, QJSValue callback) {
    if (!context || !callback.isCallable()) return;
    QPointer<QQuickItem> owner = context;
    if (!context->window()) {
        // Not in a window yet (still being made): count from the window it joins.
        auto joined = std::make_shared<QMetaObject::Connection>();
        *joined = connect(context, &QQuickItem::windowChanged, this, [=, this](QQuickWindow* window) {
            // windowChanged also reports null when an item leaves a window; keep waiting for a
            // real one.
            if (!window) return;
            // Dropped before counting starts, or a later move to another window would start a
            // second count.
            disconnect(*joined);
            if (owner) afterFrames(owner, count, callback);
        });
        return;
    }
    QPointer<QQuickWindow> window = context->window();
    // A count of zero or less still waits for one frame. With 3, the first two swaps leave 2 and 1
    // and ask for another frame; the third calls back.
    auto left = std::make_shared<int>(std::max(1, count));
    auto connection = std::make_shared<QMetaObject::Connection>();
    // The receiver lives on the UI thread, so a swap reported by the render thread is queued.
    *connection = connect(window, &QQuickWindow::frameSwapped, this, [=]() mutable {
        if (!window) return;
        if (!owner) {  // the context went away: nothing to call back
            disconnect(*connection);
            return;
        }
        if (--*left > 0) {
            window->update();
            return;
        }
        // Disconnected first, so that further swaps cannot run the callback again.
        disconnect(*connection);
        callback.call();
    });
    // An idle window draws nothing, so without this request the first swap might never come.
    window->update();
}

}  // namespace zelvik::app
