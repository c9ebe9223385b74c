#include "core/tv/tv_focus_fallback.hpp"

#include <QEasingCurve>
#include <QPointer>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/navigation/routes.hpp"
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

namespace {

// Where an item lies in the scene, without its own scale: a focused control grows over its
// neighbours, and the search must see the layout, not the animation.
QRectF layoutRect(const QQuickItem* item) {
    const QRectF local(item->position(), item->size());
    return item->parentItem() ? item->parentItem()->mapRectToScene(local)
                              : item->mapRectToScene(QRectF(QPointF(), item->size()));
}

// The source and a candidate seen along a direction: `ahead` measured in the direction of the
// move, `side` across it, so one set of rules serves all four arrows.
struct Span {
    double lo, hi;
};
struct Axes {
    Span ahead;  // oriented so that larger is further in the direction of the move
    Span side;
};

Axes axesOf(const QRectF& r, int key) {
    switch (key) {
    case Qt::Key_Right: return {{r.left(), r.right()}, {r.top(), r.bottom()}};
    case Qt::Key_Left: return {{-r.right(), -r.left()}, {r.top(), r.bottom()}};
    case Qt::Key_Down: return {{r.top(), r.bottom()}, {r.left(), r.right()}};
    default: return {{-r.bottom(), -r.top()}, {r.left(), r.right()}};
    }
}

// A horizontal row (a sideways list) keeps left and right to itself and to what lies in line
// with it: the end of a row is an edge, not a way into the next row.
bool inHorizontalRow(const QQuickItem* from, const QQuickItem* scope) {
    for (const QQuickItem* p = from->parentItem(); p && p != scope; p = p->parentItem())
        if (p->inherits("QQuickListView") && p->property("orientation").toInt() == Qt::Horizontal) return true;
    return false;
}

// The list `from` stands in when it runs along the move (a column or vertical list for up and
// down, a row or sideways list for left and right): a move goes on along it while it can, so
// the navigation's items follow each other even where content lies nearer.
const QQuickItem* listAlong(const QQuickItem* from, const QQuickItem* scope, bool horizontal) {
    for (const QQuickItem* p = from->parentItem(); p && p != scope; p = p->parentItem()) {
        if (p->inherits("QQuickListView"))
            return p->property("orientation").toInt() == (horizontal ? Qt::Horizontal : Qt::Vertical) ? p : nullptr;
        if (p->inherits(horizontal ? "QQuickRow" : "QQuickColumn")) return p;
        if (p->inherits("QQuickBasePositioner") || p->inherits("QQuickFlickable")) return nullptr;
    }
    return nullptr;
}

// A control scrolled out of a list that does not hold `from`: moving within a list scrolls it,
// but the hidden part of another list (a row's cards past its end, cards above a scrolled page)
// is not a place an arrow can reach.
bool scrolledOutOfView(const QQuickItem* c, const QQuickItem* from) {
    const QRectF r = layoutRect(c);
    for (const QQuickItem* p = c->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable") || p->isAncestorOf(from)) continue;
        if (!p->mapRectToScene(QRectF(QPointF(), p->size())).intersects(r)) return true;
    }
    return false;
}

}  // namespace

// The search of TV platforms: only controls beyond the source in the direction of the move
// count; those in line with it (their extent across the move overlaps the source's) come
// first, unless one off the line is wholly nearer; then the nearest by edge-to-edge distance,
// the distance ahead weighing more than the distance sideways.
QQuickItem* TvFocus::nextInDirection(QQuickItem* scope, QQuickItem* from, int key) const {
    if (!scope || !from || !isArrow(key)) return nullptr;
    // The focusable wrapper of the current item, when focus sits inside one.
    while (from && from != scope && !from->activeFocusOnTab()) from = from->parentItem();
    if (!from || from == scope) return nullptr;

    QList<QQuickItem*> candidates;
    collect(scope, from, candidates);
    const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
    const bool lineOnly = horizontal && inHorizontalRow(from, scope);
    const QQuickItem* list = listAlong(from, scope, horizontal);
    const Axes a = axesOf(layoutRect(from), key);

    struct Scored {
        QQuickItem* item = nullptr;
        bool inLine = false;
        double gapAhead = 0, farAhead = 0, weighted = 0;
    };
    auto better = [&](const Scored& x, const Scored& y) {
        if (x.inLine != y.inLine) {
            const Scored& line = x.inLine ? x : y;
            const Scored& off = x.inLine ? y : x;
            // Sideways the line always wins; up and down an off-line control wins only when it
            // ends before the in-line one begins (a short row between the two).
            const bool lineWins = horizontal || line.gapAhead <= off.farAhead;
            return x.inLine ? lineWins : !lineWins;
        }
        return x.weighted < y.weighted;
    };

    Scored best;
    bool bestInList = false;
    for (QQuickItem* c : candidates) {
        if (from->isAncestorOf(c) || c->isAncestorOf(from) || scrolledOutOfView(c, from)) continue;
        const Axes b = axesOf(layoutRect(c), key);
        // In the half-plane ahead; a sliver of overlap (rounding, a tight layout) is allowed.
        const double slack = std::min({1.0, (a.ahead.hi - a.ahead.lo) / 4, (b.ahead.hi - b.ahead.lo) / 4});
        if (b.ahead.lo < a.ahead.hi - std::max(slack, 0.0) || b.ahead.hi <= a.ahead.hi) continue;
        Scored s;
        s.item = c;
        s.inLine = std::min(a.side.hi, b.side.hi) - std::max(a.side.lo, b.side.lo) > 0;
        if (lineOnly && !s.inLine) continue;
        s.gapAhead = std::max(0.0, b.ahead.lo - a.ahead.hi);
        s.farAhead = b.ahead.hi - a.ahead.hi;
        const double gapSide = std::max({0.0, b.side.lo - a.side.hi, a.side.lo - b.side.hi});
        // Ties in line go to the control most nearly straight ahead.
        const double centreSide = std::abs((b.side.lo + b.side.hi) - (a.side.lo + a.side.hi)) / 2;
        s.weighted = 13 * s.gapAhead * s.gapAhead + gapSide * gapSide + 1e-3 * centreSide;
        // Within the list first: the best there, else the best anywhere.
        const bool inList = list && list->isAncestorOf(c);
        if (list && inList != bestInList && best.item) {
            if (!inList) continue;
            best = s, bestInList = true;
            continue;
        }
        if (!best.item || better(s, best)) best = s, bestInList = inList;
    }
    return best.item;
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
void stopScroll(QQuickItem* flickable, const QByteArray& axis) {
    const QString name = QStringLiteral("tvFocusScroll:") + QString::fromLatin1(axis);
    // A stopped one deletes itself later, so a stale one may still be listed: stop them all.
    for (auto* running : flickable->findChildren<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly))
        running->stop();
}

void animateScroll(QQuickItem* flickable, const QByteArray& axis, double to, int durationMs) {
    const QString name = QStringLiteral("tvFocusScroll:") + QString::fromLatin1(axis);
    stopScroll(flickable, axis);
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

namespace {

// Where `item` lies in the content of each Flickable around it, and that content's size: what a
// layout changes and a scroll does not.
std::vector<double> placeInFlickables(QQuickItem* item) {
    std::vector<double> place;
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        auto* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) continue;
        const QRectF r = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        place.insert(place.end(), {r.x(), r.y(), r.width(), r.height(), p->property("contentWidth").toDouble(),
                                   p->property("contentHeight").toDouble()});
    }
    return place;
}

bool samePlace(const std::vector<double>& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) { return std::abs(x - y) <= 0.5; });
}

// Whether `item` lies wholly inside every Flickable around it.
bool whollyInView(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        const QRectF r = item->mapRectToItem(p, QRectF(0, 0, item->width(), item->height()));
        if (r.left() < -0.5 || r.top() < -0.5 || r.right() > p->width() + 0.5 || r.bottom() > p->height() + 0.5)
            return false;
    }
    return true;
}

}  // namespace

void TvFocus::reveal(QQuickItem* item, int durationMs) const {
    if (!item) return;
    revealWithOuter(item, durationMs);
    // A page is laid out just before a frame: an item focused in the same turn as the page
    // changed above it (a row arriving, a screen just built) is not yet where it will show. Once
    // the next frames are drawn, an item that has moved out of view is revealed again, if the
    // focus is still where it was. (The first frame may have been laid out before the change.)
    QQuickWindow* window = item->window();
    if (!window) return;
    const std::vector<double> place = placeInFlickables(item);
    if (place.empty()) return;
    QPointer<QQuickItem> target = item;
    QPointer<QQuickItem> focused = window->activeFocusItem();
    auto framesLeft = std::make_shared<int>(2);
    auto connection = std::make_shared<QMetaObject::Connection>();
    // The receiver lives on the UI thread, so a swap reported by the render thread is queued.
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, item, [=, this] {
        if (!target || target->window() != window || window->activeFocusItem() != focused) {
            QObject::disconnect(*connection);
            return;
        }
        if (!samePlace(placeInFlickables(target), place)) {
            QObject::disconnect(*connection);
            if (!whollyInView(target)) revealWithOuter(target, durationMs);
            return;
        }
        if (--*framesLeft <= 0) QObject::disconnect(*connection);
        else window->update();
    });
    window->update();
}

// The enclosing item a control names to be shown with it (a row's title, a hero's Back button)
// wins over the control's own centring, wherever the reveal comes from.
void TvFocus::revealWithOuter(QQuickItem* item, int durationMs) const {
    scrollIntoView(item, durationMs);
    if (auto* outer = item->property("revealItem").value<QQuickItem*>()) scrollIntoView(outer, durationMs);
}

void TvFocus::scrollIntoView(QQuickItem* item, int durationMs) const {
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
                // Already there: a scroll an earlier reveal started (the control's own, before
                // its revealItem's) would carry it away.
                stopScroll(p, axis);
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

namespace {

// The control focus sits in (a text input inside a field counts as its field), or null when the
// focus lies on a container: a scope, a page, the window's root.
QQuickItem* controlOf(QQuickItem* item) {
    for (QQuickItem* p = item; p; p = p->parentItem())
        if (p->activeFocusOnTab()) return p;
    return nullptr;
}

QQuickItem* declaredScopeOf(const QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->property("tvTraversalScope").toBool()) return p;
    return nullptr;
}

// The page of a StackView that `item` lies in, and the view.
std::pair<QQuickItem*, QQuickItem*> pageOf(QQuickItem* item) {
    for (QQuickItem* p = item; p && p->parentItem(); p = p->parentItem())
        if (p->parentItem()->inherits("QQuickStackView")) return {p, p->parentItem()};
    return {nullptr, nullptr};
}

QQuickItem* popupOf(QQuickItem* item) {
    for (QQuickItem* p = item; p; p = p->parentItem())
        if (p->inherits("QQuickPopupItem")) return p;
    return nullptr;
}

// The part of the window a control belongs to for autofocus: its traversal scope, else its
// page or dialog, else the whole window.
QQuickItem* areaOf(QQuickItem* item) {
    if (QQuickItem* scope = declaredScopeOf(item)) return scope;
    if (QQuickItem* popup = popupOf(item)) return popup;
    if (QQuickItem* page = pageOf(item).first) return page;
    return item->window()->contentItem();
}

enum class Cover { none, byPage, byDialog };

Cover coverOf(QQuickItem* item) {
    if (popupOf(item)) return Cover::none;
    if (Routes::anyPopupOpen(item->window())) return Cover::byDialog;
    const auto [page, view] = pageOf(item);
    if (page && view->property("currentItem").value<QQuickItem*>() != page) return Cover::byPage;
    return Cover::none;
}

bool within(const QQuickItem* item, const QQuickItem* ancestor) {
    return item && ancestor && (item == ancestor || ancestor->isAncestorOf(item));
}

// The control among `candidates` where `rect` was: the one covering most of it, else the nearest.
QQuickItem* successorAmong(const QList<QQuickItem*>& candidates, const QRectF& rect) {
    QQuickItem* best = nullptr;
    double bestOverlap = 0, bestDistance = 0;
    for (QQuickItem* c : candidates) {
        const QRectF r = layoutRect(c);
        const QRectF common = r.intersected(rect);
        const double overlap = common.isValid() ? common.width() * common.height() : 0;
        const QPointF d = r.center() - rect.center();
        const double distance = std::hypot(d.x(), d.y());
        if (!best || overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance))
            best = c, bestOverlap = overlap, bestDistance = distance;
    }
    return best;
}

bool usable(const QQuickItem* item) { return item && item->isVisible() && item->isEnabled(); }

// One per window: remembers the focused content control and where it was, and puts the focus
// back when a rebuild takes that control away or hides it (a hidden item keeps active focus).
class FocusKeeper : public QObject {
public:
    static FocusKeeper* of(QQuickWindow* window, bool make) {
        if (!window) return nullptr;
        for (QObject* child : window->children())
            if (auto* keeper = dynamic_cast<FocusKeeper*>(child)) return keeper;
        return make ? new FocusKeeper(window) : nullptr;
    }

    void addRoot(QQuickItem* root) {
        roots_.removeAll(nullptr);
        if (!roots_.contains(root)) roots_.push_back(root);
        focusChanged();
    }
    bool restoring() const { return pending_; }
    // An autofocus control that asked while the focus was being put back: the first in the lost
    // control's scope is kept, for when that control was hidden by its screen (below).
    void askedDuringRestore(QQuickItem* control) {
        if (pending_ && !usable(asked_) && within(control, scope_)) asked_ = control;
    }

private:
    explicit FocusKeeper(QQuickWindow* window) : QObject(window), window_(window) {
        connect(window, &QQuickWindow::activeFocusItemChanged, this, &FocusKeeper::focusChanged);
        // Where the focused control is drawn, kept current while lists scroll.
        connect(window, &QQuickWindow::afterAnimating, this, [this] {
            if (usable(last_) && last_->hasActiveFocus()) rect_ = layoutRect(last_);
        });
        connect(window, &QQuickWindow::frameSwapped, this, &FocusKeeper::frameShown, Qt::QueuedConnection);
    }

    bool underRoot(const QQuickItem* item) const {
        return std::any_of(roots_.begin(), roots_.end(), [item](const QPointer<QQuickItem>& r) { return within(item, r); });
    }

    void remember(QQuickItem* control) {
        disconnect(watch_[0]);
        disconnect(watch_[1]);
        last_ = control;
        scope_ = control ? declaredScopeOf(control) : nullptr;
        if (!scope_) {
            last_ = nullptr;
            return;
        }
        rect_ = layoutRect(control);
        // Hidden or disabled while focused: it keeps the focus, so nothing else reports it.
        watch_[0] = connect(control, &QQuickItem::visibleChanged, this, &FocusKeeper::focusChanged);
        watch_[1] = connect(control, &QQuickItem::enabledChanged, this, &FocusKeeper::focusChanged);
    }

    void focusChanged() {
        QQuickItem* now = window_->activeFocusItem();
        QQuickItem* control = controlOf(now);
        if (control && !underRoot(control)) return;  // a page or dialog above: ours stays remembered
        if (usable(control)) {
            if (control != last_) remember(control);
            pending_ = false;
            return;
        }
        if (pending_) return;
        if (control) {
            // A hidden or disabled control holds the focus: its place is where it was last seen.
            if (control != last_) remember(control);
            if (!scope_) return;
        } else {
            // The focus fell to a container of our control's scope (the control went, hid, or a
            // screen dropped its focus): it goes back. A move out of that scope is left alone.
            if (!scope_ || (now && !within(now, scope_) && !now->isAncestorOf(scope_))) return;
        }
        pending_ = true;
        asked_ = nullptr;
        framesLeft_ = 2;
        window_->update();
    }

    // Two frames after the loss (the rebuilt layout is in place), and for a while longer when
    // the scope is not shown yet (a page coming back into view).
    void frameShown() {
        if (!pending_) return;
        if (--framesLeft_ > 0) {
            window_->update();
            return;
        }
        if (usable(controlOf(window_->activeFocusItem()))) {
            pending_ = false;
            return;
        }
        // The same control, else the one in its place in its scope; when the scope itself went
        // (its hub gave way to another), the content control now in that place.
        QQuickItem* next = nullptr;
        if (usable(scope_)) {
            if (usable(last_) && within(last_, scope_)) next = last_;
            // Hidden, not rebuilt: a part of the screen gave way to another (a loading view to
            // the content), and the newcomer's autofocus control is where that part starts.
            else if (last_ && !last_->isVisible() && usable(asked_) && within(asked_, scope_)) next = asked_;
            QList<QQuickItem*> inScope;
            if (!next) collect(scope_, nullptr, inScope);
            if (!next) next = successorAmong(inScope, rect_);
        } else {
            QList<QQuickItem*> content;
            for (const QPointer<QQuickItem>& root : roots_)
                if (usable(root)) collect(root, nullptr, content);
            content.erase(std::remove_if(content.begin(), content.end(),
                                         [](QQuickItem* c) { return !declaredScopeOf(c); }),
                          content.end());
            next = successorAmong(content, rect_);
        }
        // A rebuild still in progress (a stage loading, a page coming back into view): look again
        // on the next frames for a while.
        if (!next && framesLeft_ > -300) {
            window_->update();
            return;
        }
        pending_ = false;
        if (next) next->forceActiveFocus(Qt::OtherFocusReason);
    }

    QPointer<QQuickWindow> window_;
    QList<QPointer<QQuickItem>> roots_;
    QPointer<QQuickItem> last_;
    QPointer<QQuickItem> scope_;
    QPointer<QQuickItem> asked_;
    QRectF rect_;
    QMetaObject::Connection watch_[2];
    bool pending_ = false;
    int framesLeft_ = 0;
};

// On an area entered before it had a control: the control the focus stayed on meanwhile. The
// area's first autofocus control may take the focus from it, and only from it.
constexpr const char* kAwaitingFrom = "_tvAwaitingFocusFrom";

// Whether a scope's choice leads to a shown control (the one the user was on there).
bool leadsToControl(QQuickItem* chosen) {
    for (QQuickItem* c = chosen; c && c->isVisible(); c = c->isFocusScope() ? c->scopedFocusItem() : nullptr)
        if (c->activeFocusOnTab()) return true;
    return false;
}

// Only its scopes' choice, up to the first scope holding the active focus: never moves the
// active focus, and never replaces a choice that leads to a shown control.
void chooseInScope(QQuickItem* control) {
    for (QQuickItem* item = control; item;) {
        QQuickItem* scope = item->parentItem();
        while (scope && !scope->isFocusScope()) scope = scope->parentItem();
        if (!scope || scope->hasActiveFocus()) return;
        QQuickItem* chosen = scope->scopedFocusItem();
        if (chosen && chosen != item && leadsToControl(chosen)) return;
        item->setFocus(true);
        item = scope;
    }
}

void claim(QPointer<QQuickItem> control, bool mayWait) {
    if (!control) return;
    QQuickWindow* window = control->window();
    if (!window) {
        // Not in a window yet (a dialog's content before it opens): its scopes' choice now, and
        // ask again once it is in one.
        chooseInScope(control);
        if (!mayWait) return;
        auto joined = std::make_shared<QMetaObject::Connection>();
        *joined = QObject::connect(control, &QQuickItem::windowChanged, control, [control, joined](QQuickWindow* w) {
            if (!w) return;
            QObject::disconnect(*joined);
            QTimer::singleShot(0, control, [control] { claim(control, false); });
        });
        return;
    }
    const Cover cover = coverOf(control);
    if (!control->isVisible() || !control->isEnabled() || cover != Cover::none) {
        chooseInScope(control);
        // A page being pushed is made before it becomes the current one: ask again after.
        if (cover == Cover::byPage && mayWait)
            QTimer::singleShot(0, control, [control] { claim(control, false); });
        // Made hidden (a grid shown once its data is in): ask again, once, when it shows.
        if (!control->isVisible() && mayWait) {
            auto shown = std::make_shared<QMetaObject::Connection>();
            *shown = QObject::connect(control, &QQuickItem::visibleChanged, control, [control, shown] {
                if (!control || !control->isVisible()) return;
                QObject::disconnect(*shown);
                claim(control, false);
            });
        }
        return;
    }
    if (control->hasActiveFocus()) return;
    FocusKeeper* keeper = FocusKeeper::of(window, false);
    QQuickItem* focused = controlOf(window->activeFocusItem());
    if (!usable(focused)) focused = nullptr;
    QQuickItem* area = areaOf(control);
    // Someone is on a control of its area; or on another part of the same page (the navigation
    // beside a hub's content) that did not just ask this area for the focus.
    const bool areaBusy = focused && within(focused, area);
    const bool elsewhereOnPage = focused && declaredScopeOf(control) && pageOf(focused).first == pageOf(control).first &&
                                 popupOf(focused) == popupOf(control) &&
                                 area->property(kAwaitingFrom).value<QObject*>() != focused;
    if ((keeper && keeper->restoring()) || areaBusy || elsewhereOnPage) {
        if (keeper && keeper->restoring()) keeper->askedDuringRestore(control);
        chooseInScope(control);
        return;
    }
    area->setProperty(kAwaitingFrom, QVariant());
    control->forceActiveFocus(Qt::OtherFocusReason);
}

}  // namespace

void TvFocus::claimAutofocus(QQuickItem* control) { claim(control, true); }

void TvFocus::keepFocusIn(QQuickItem* root) {
    if (!root) return;
    if (root->window()) {
        FocusKeeper::of(root->window(), true)->addRoot(root);
        return;
    }
    // Still being made: from the window it joins.
    QPointer<QQuickItem> guarded = root;
    auto joined = std::make_shared<QMetaObject::Connection>();
    *joined = connect(root, &QQuickItem::windowChanged, this, [guarded, joined](QQuickWindow* window) {
        if (!window) return;
        QObject::disconnect(*joined);
        if (guarded) FocusKeeper::of(window, true)->addRoot(guarded);
    });
}

bool TvFocus::enterArea(QQuickItem* area) {
    if (!area || !area->window()) return false;
    QQuickWindow* window = area->window();
    QPointer<QQuickItem> before = controlOf(window->activeFocusItem());
    area->setProperty(kAwaitingFrom, QVariant());
    area->forceActiveFocus(Qt::OtherFocusReason);
    if (usable(controlOf(window->activeFocusItem()))) return true;
    QList<QQuickItem*> candidates;
    collect(area, nullptr, candidates);
    const auto autofocus = std::find_if(candidates.begin(), candidates.end(),
                                        [](QQuickItem* c) { return c->property("autofocus").toBool(); });
    if (autofocus != candidates.end() || !candidates.isEmpty()) {
        (autofocus != candidates.end() ? *autofocus : candidates.front())->forceActiveFocus(Qt::OtherFocusReason);
        return true;
    }
    // Nothing to stand on yet (still loading, or empty): the focus stays where it was, and the
    // area's first control to ask for it gets it from there.
    if (usable(before)) {
        before->forceActiveFocus(Qt::OtherFocusReason);
        area->setProperty(kAwaitingFrom, QVariant::fromValue<QObject*>(before.data()));
    }
    return false;
}

void TvFocus::focusTvHubContent(QQuickItem* segment, QQuickItem* content) const {
    if (QQuickItem* below = nextInDirection(traversalScopeOf(segment), segment, Qt::Key_Down)) {
        below->forceActiveFocus(Qt::TabFocusReason);
        return;
    }
    if (QQuickItem* first = firstFocusableIn(content)) first->forceActiveFocus(Qt::TabFocusReason);
}

}  // namespace zelvik::app
