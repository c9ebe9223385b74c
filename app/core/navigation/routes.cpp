#include "core/navigation/routes.hpp"

#include <QQuickWindow>

namespace zelvik::app {

namespace {

bool anyOpenPopup(QQuickWindow* window) {
    // Popups live as children of the window's overlay layer.
    for (QQuickItem* child : window->contentItem()->childItems()) {
        if (!child->inherits("QQuickOverlay")) continue;
        for (QQuickItem* popup : child->childItems())
            if (popup->inherits("QQuickPopupItem") && popup->isVisible()) return true;
    }
    return false;
}

}  // namespace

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
    QQuickItem* view = item->parentItem();
    while (view && !view->inherits("QQuickStackView")) view = view->parentItem();
    if (!view) return false;
    auto* current = view->property("currentItem").value<QQuickItem*>();
    if (!current || !(current == item || current->isAncestorOf(item))) return false;
    return !anyOpenPopup(item->window());
}

}  // namespace zelvik::app
