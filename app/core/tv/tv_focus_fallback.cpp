#include "core/tv/tv_focus_fallback.hpp"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/platform/back_event_gate.hpp"

namespace zelvik::app {

namespace {

void collect(QQuickItem* item, QQuickItem* from, QList<QQuickItem*>& out) {
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible() || !child->isEnabled()) continue;
        if (child != from && child->activeFocusOnTab()) out.push_back(child);
        collect(child, from, out);
    }
}

bool isArrow(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
           key == Qt::Key_Down;
}

}  // namespace

QQuickItem* TvFocus::nextInDirection(QQuickItem* scope, QQuickItem* from, int key) const {
    if (!scope || !from || !isArrow(key)) return nullptr;
    // The focusable wrapper of the current item, when focus sits inside one.
    while (from && from != scope && !from->activeFocusOnTab()) from = from->parentItem();
    if (!from || from == scope) return nullptr;

    QList<QQuickItem*> candidates;
    collect(scope, from, candidates);
    const QRectF a = from->mapRectToScene(QRectF(0, 0, from->width(), from->height()));
    QQuickItem* best = nullptr;
    double bestScore = std::numeric_limits<double>::max();
    for (QQuickItem* c : candidates) {
        if (from->isAncestorOf(c) || c->isAncestorOf(from)) continue;
        const QRectF b = c->mapRectToScene(QRectF(0, 0, c->width(), c->height()));
        double along = 0, across = 0;
        switch (key) {
        case Qt::Key_Right:
            along = b.left() - a.right();
            across = b.center().y() - a.center().y();
            if (b.center().x() <= a.center().x() || along < -a.width() / 2) continue;
            break;
        case Qt::Key_Left:
            along = a.left() - b.right();
            across = b.center().y() - a.center().y();
            if (b.center().x() >= a.center().x() || along < -a.width() / 2) continue;
            break;
        case Qt::Key_Down:
            along = b.top() - a.bottom();
            across = b.center().x() - a.center().x();
            if (b.center().y() <= a.center().y() || along < -a.height() / 2) continue;
            break;
        default:
            along = a.top() - b.bottom();
            across = b.center().x() - a.center().x();
            if (b.center().y() >= a.center().y() || along < -a.height() / 2) continue;
            break;
        }
        // Straight ahead beats diagonal: the sideways offset weighs more than the distance.
        const double score = std::max(along, 0.0) + 2.0 * std::abs(across);
        if (score < bestScore) best = c, bestScore = score;
    }
    return best;
}

bool TvFocus::handleDpadArrow(QObject* keyEvent, QQuickItem* scope, QJSValue onEdge) {
    if (!keyEvent || !scope) return false;
    const int key = keyEvent->property("key").toInt();
    if (!isArrow(key) || keyEvent->property("isAutoRepeat").toBool()) return false;
    QQuickWindow* window = scope->window();
    QQuickItem* focused = window ? window->activeFocusItem() : nullptr;
    if (!focused || !scope->isAncestorOf(focused)) return false;
    if (QQuickItem* next = nextInDirection(scope, focused, key))
        next->forceActiveFocus(Qt::TabFocusReason);
    else if (onEdge.isCallable())
        onEdge.call();
    return true;
}

namespace {

// One scroll animation per flickable and axis, so that a later scroll never loses to an earlier
// one that is still running (a quick key press during a reveal).
void animateScroll(QQuickItem* flickable, const QByteArray& axis, double to, int durationMs) {
    const QString name = QStringLiteral("tvFocusScroll:") + QString::fromLatin1(axis);
    // A stopped one deletes itself later, so a stale one may still be listed: stop them all.
    for (auto* running : flickable->findChildren<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly))
        running->stop();
    auto* anim = new QPropertyAnimation(flickable, axis, flickable);
    anim->setObjectName(name);
    anim->setDuration(durationMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(flickable->property(axis.constData()).toDouble());
    anim->setEndValue(to);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

void TvFocus::scrollTo(QQuickItem* flickable, const QString& axis, double to, int durationMs) const {
    if (!flickable || (axis != QLatin1String("contentX") && axis != QLatin1String("contentY"))) return;
    animateScroll(flickable, axis.toLatin1(), to, durationMs);
}

void TvFocus::reveal(QQuickItem* item, int durationMs) const {
    if (!item) return;
    // The region to show, in the coordinates of `current`; after each Flickable it is where
    // the item will be once that Flickable has reached its target.
    QRectF region(0, 0, item->width(), item->height());
    QQuickItem* current = item;
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        auto* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) continue;
        const QRectF inContent = current->mapRectToItem(content, region);
        // The flickable's margins belong to its scroll range: a row whose first card sits after
        // the screen's inset keeps that inset when the card is focused.
        auto target = [&](const char* axis, double centre, double viewport, double extent,
                          double origin, double before, double after) {
            const double first = origin - before;
            const double span = extent + before + after;
            double to = std::clamp(centre - viewport / 2, first, std::max(first, first + span - viewport));
            const double from = p->property(axis).toDouble();
            if (span > viewport && std::abs(to - from) > 0.5) {
                animateScroll(p, axis, to, durationMs);
            } else {
                to = from;
            }
            return to;
        };
        const double x = target("contentX", inContent.center().x(), p->width(),
                                p->property("contentWidth").toDouble(), p->property("originX").toDouble(),
                                p->property("leftMargin").toDouble(), p->property("rightMargin").toDouble());
        const double y = target("contentY", inContent.center().y(), p->height(),
                                p->property("contentHeight").toDouble(), p->property("originY").toDouble(),
                                p->property("topMargin").toDouble(), p->property("bottomMargin").toDouble());
        region = inContent.translated(-x, -y);
        current = p;
    }
}

bool TvFocus::tryHandleBack() const { return BackEventGate::tryHandle(); }

bool TvFocus::isWithin(QQuickItem* item, QQuickItem* ancestor) const {
    return item && ancestor && (item == ancestor || ancestor->isAncestorOf(item));
}

QQuickItem* TvFocus::traversalScopeOf(QQuickItem* item) const {
    if (!item) return nullptr;
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->property("tvTraversalScope").toBool()) return p;
    return item->window() ? item->window()->contentItem() : nullptr;
}

QQuickItem* TvFocus::firstFocusableIn(QQuickItem* area) const {
    if (!area || !area->isVisible() || !area->isEnabled()) return nullptr;
    QList<QQuickItem*> candidates;
    collect(area, nullptr, candidates);
    return candidates.isEmpty() ? nullptr : candidates.front();
}

void TvFocus::focusTvHubContent(QQuickItem* segment, QQuickItem* content) const {
    if (QQuickItem* below = nextInDirection(traversalScopeOf(segment), segment, Qt::Key_Down)) {
        below->forceActiveFocus(Qt::TabFocusReason);
        return;
    }
    if (QQuickItem* first = firstFocusableIn(content)) first->forceActiveFocus(Qt::TabFocusReason);
}

}  // namespace zelvik::app
