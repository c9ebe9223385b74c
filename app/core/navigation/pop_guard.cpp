#include "core/navigation/pop_guard.hpp"

#include <QList>

namespace zelvik::app {

namespace {
// Every live guard, in creation order; the UI thread alone touches it.
QList<PopGuard*>& guards() {
    static QList<PopGuard*> all;
    return all;
}
}  // namespace

PopGuard::PopGuard(QQuickItem* parent) : QQuickItem(parent) { guards().push_back(this); }

PopGuard::~PopGuard() { guards().removeOne(this); }

PopGuard* PopGuard::refusingGuardIn(const QQuickItem* route) {
    if (!route) return nullptr;
    for (PopGuard* guard : guards())
        if (!guard->m_canPop && route->isAncestorOf(guard)) return guard;
    return nullptr;
}

}  // namespace zelvik::app
