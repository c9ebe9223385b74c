/*
 * Paints two QML items with QPainter: a logo mark and a miniature screen layout for a theme
 * preset. Each paint() redraws the whole item from its current size and properties, and a
 * property's change signal schedules that repaint through update(). The miniature looks up a skin,
 * fills a rounded clip with that skin's layout, then lifts the clip and strokes the outline last.
 * Sizes mix fractions of the item with fixed pixel margins, so the two must add up within each
 * layout.
 */
#include "core/widgets/zelvik_tv_brand.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>

#include "core/theme/app_skin.hpp"

namespace zelvik::app {

namespace {

// fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb ignores; alpha()
// below depends on that.
QColor qc(Argb c) { return QColor::fromRgba(c); }
QColor alpha(Argb c, double a) { return qc(withAlpha(c, a)); }

}  // namespace

ZelvikVectorMark::ZelvikVectorMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // QML writes the MEMBER properties directly, without a setter, so their notify signal is the
    // place to ask for a repaint.
    connect(this, &ZelvikVectorMark::colorsChanged, this, [this] { update(); });
}

void ZelvikVectorMark::paint(QPainter* p) {
    const double w = width(), h = height();
    p->setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 0, w, h);
    body.setColorAt(0, start_);
    body.setColorAt(1, end_);
    p->setPen(Qt::NoPen);
    p->setBrush(body);
    p->drawRoundedRect(QRectF(0, 0, w, h), 0.24 * w, 0.24 * w);

    QColor perforation = ink_;
    perforation.setAlphaF(0.28f);
    p->setBrush(perforation);
    // Three holes 0.12 wide with gaps of 0.10 span 0.22 to 0.78 of the width, centred; the rows at
    // 0.10 and 0.83, each 0.07 high, mirror each other about the middle.
    for (double left : {0.22, 0.44, 0.66}) {
        p->drawRoundedRect(QRectF(left * w, 0.10 * h, 0.12 * w, 0.07 * h), 0.025 * w, 0.025 * w);
        p->drawRoundedRect(QRectF(left * w, 0.83 * h, 0.12 * w, 0.07 * h), 0.025 * w, 0.025 * w);
    }

    // The triangle hangs on c, with k as its unit: its left edge is at 0.53 - 0.72 * 0.19 = 0.393
    // of the width and its tip at 0.53 + 1.05 * 0.19 = 0.730.
    const double c = 0.53 * w, k = 0.19 * w;
    QPainterPath play;
    play.moveTo(c - 0.72 * k, 0.28 * h);
    play.lineTo(c + 1.05 * k, 0.5 * h);
    play.lineTo(c - 0.72 * k, 0.72 * h);
    play.closeSubpath();
    p->fillPath(play, ink_);
}

ThemeSchematicThumbnail::ThemeSchematicThumbnail(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &ThemeSchematicThumbnail::changed, this, [this] { update(); });
}

void ThemeSchematicThumbnail::paint(QPainter* p) {
    // The preset arrives from QML as a plain int, so it is clamped before the cast: -1 becomes 0
    // and 9 becomes 4. The layout below is then chosen by the skin's own preset field.
    const AppSkin& s = AppSkin::of(static_cast<AppThemePreset>(std::clamp(preset_, 0, 4)),
                                   dark_ ? Brightness::dark : Brightness::light);
    const double w = width(), h = height();
    const double r = std::clamp(s.cardRadius, 2.0, 12.0);
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, w, h), r, r);
    p->setClipPath(frame);
    p->fillRect(QRectF(0, 0, w, h), qc(s.background));

    // box() and bar() set both pen and brush on each call, so their order does not matter; code
    // that draws shapes directly on the painter must set its own.
    auto box = [&](QRectF rc, Argb fill, double radius = 2, bool border = false) {
        p->setPen(border ? QPen(qc(s.divider), 1) : Qt::NoPen);
        p->setBrush(qc(fill));
        p->drawRoundedRect(rc, radius, radius);
    };
    auto bar = [&](QRectF rc, QColor fill) {
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(rc, rc.height() / 2, rc.height() / 2);
    };
    const QColor menu = alpha(s.textMuted, 0.55);
    auto dotBars = [&](double x, double y, double width, int n) {
        for (int i = 0; i < n; ++i) bar(QRectF(x, y + i * 7, width, 3), menu);
    };

    switch (s.preset) {
    case AppThemePreset::classic: {
        const double rail = w * 0.14;
        box(QRectF(0, 0, rail, h), s.backgroundDeep, 0);
        bar(QRectF(rail * 0.25, 8, rail * 0.5, 4), qc(s.accent));
        dotBars(rail * 0.25, 18, rail * 0.5, 4);
        const QRectF hero(rail + 6, 6, w - rail - 12, h * 0.52);
        box(hero, s.surfaceRaised, 3);
        bar(QRectF(hero.left() + 6, hero.bottom() - 12, hero.width() * 0.28, 6), qc(s.accent));
        // Three tiles and two gaps of 4 fill the hero's width: 128 gives tiles of 40 at offsets 0,
        // 44 and 88, ending at 128.
        const double tileW = (hero.width() - 8) / 3;
        for (int i = 0; i < 3; ++i)
            box(QRectF(hero.left() + i * (tileW + 4), hero.bottom() + 6, tileW,
                       h - hero.bottom() - 12),
                s.surface, 3);
        break;
    }
    case AppThemePreset::cinemaProgram: {
        box(QRectF(0, 0, w, 14), s.surface, 0);
        p->fillRect(QRectF(0, 14, w, 1), qc(s.divider));
        bar(QRectF(6, 5, w * 0.22, 4), qc(s.textPrimary));
        bar(QRectF(w - 40, 5, 14, 4), qc(s.accent));
        bar(QRectF(w - 22, 5, 14, 4), menu);
        // The top is the 14-pixel bar, its 1-pixel line and a margin of 6, making 21; the height
        // of h - 27 leaves 6 at the bottom.
        const QRectF feature(6, 21, w * 0.58, h - 27);
        box(feature, s.surfaceRaised, 1, true);
        bar(QRectF(feature.left() + 6, feature.top() + 8, feature.width() * 0.7, 6),
            qc(s.textPrimary));
        box(QRectF(feature.left() + 6, feature.bottom() - 14, feature.width() * 0.36, 8),
            s.accent, 1);
        const double side = feature.right() + 5, sideW = w - side - 6;
        const double paneH = (feature.height() - 5) / 2;
        box(QRectF(side, feature.top(), sideW, paneH), s.surface, 1, true);
        box(QRectF(side, feature.top() + paneH + 5, sideW, paneH), s.surface, 1, true);
        break;
    }
    case AppThemePreset::broadcastDeck: {
        box(QRectF(0, 0, w, 14), s.backgroundDeep, 0);
        p->fillRect(QRectF(0, 0, w, 2), qc(s.accent));
        p->fillRect(QRectF(0, 14, w, 1), qc(s.divider));
        bar(QRectF(6, 6, w * 0.25, 4), qc(s.textPrimary));
        p->setBrush(qc(s.success));
        p->setPen(Qt::NoPen);
        p->drawEllipse(QPointF(w - 10, 8), 3, 3);
        // The 12 is two gaps of 3 plus a bottom margin of 6: with h = 120 each row is (120 - 33) /
        // 3 = 29 high, the rows start at 21, 53 and 85, and the last ends at 114.
        const double colW = w * 0.38, rowH = (h - 21 - 12) / 3;
        for (int i = 0; i < 3; ++i) {
            const QRectF row(6, 21 + i * (rowH + 3), colW, rowH);
            box(row, s.surface, 2);
            if (i == 0) p->fillRect(QRectF(row.left(), row.top(), 3, row.height()), qc(s.accent));
        }
        const QRectF monitor(colW + 12, 21, w - colW - 18, h - 27);
        box(monitor, s.surfaceRaised, 2, true);
        bar(QRectF(monitor.left() + 6, monitor.bottom() - 16, monitor.width() * 0.4, 4),
            qc(s.accent));
        bar(QRectF(monitor.left() + 6, monitor.bottom() - 9, monitor.width() * 0.25, 4),
            qc(s.success));
        break;
    }
    case AppThemePreset::ambientStage: {
        // The glow sits right of and above the centre, at 0.675 of the width and 0.325 of the
        // height, with a radius of 0.55 of the shorter side. Its last stop is the background
        // colour, which the gradient holds beyond the radius, so no edge shows.
        QRadialGradient glow(QPointF(w / 2 + 0.35 * w / 2, h / 2 - 0.35 * h / 2),
                             1.1 * std::min(w, h) / 2);
        glow.setColorAt(0, alpha(s.accentBright, 0.48));
        glow.setColorAt(1, qc(s.background));
        p->fillRect(QRectF(0, 0, w, h), glow);
        bar(QRectF(w * 0.25, 6, w * 0.5, 10), alpha(s.surface, 0.78));
        bar(QRectF(8, h * 0.45, w * 0.34, 6), qc(s.textPrimary));
        bar(QRectF(8, h * 0.45 + 12, w * 0.2, 9), qc(s.accent));
        box(QRectF(w * 0.55, 24, w * 0.45 - 8, h - 32), s.surfaceRaised, 8);
        break;
    }
    case AppThemePreset::kineticHub: {
        const double rail = w * 0.14;
        box(QRectF(0, 0, rail, h), s.backgroundDeep, 0);
        box(QRectF(rail * 0.2, 8, rail * 0.6, 8), s.accent, 2);
        dotBars(rail * 0.25, 22, rail * 0.5, 4);
        const double left = rail + 6, gridW = w - rail - 12;
        const double topH = h * 0.56;
        const QRectF big(left, 6, gridW * 0.62, topH);
        box(big, s.surfaceRaised, 5, true);
        bar(QRectF(big.left() + 6, big.bottom() - 12, big.width() * 0.35, 6), qc(s.accent));
        // Takes what the large card leaves of the grid after a gap of 4, so its right edge stays 6
        // from the item's. QRectF::right() is left plus width, without the minus one of QRect.
        const QRectF small(big.right() + 4, 6, gridW - big.width() - 4, topH);
        box(small, s.surface, 5, true);
        bar(QRectF(small.right() - 6 - small.width() * 0.45, small.top() + 6,
                   small.width() * 0.45, 6),
            qc(s.success));
        const double tileW = (gridW - 8) / 3;
        for (int i = 0; i < 3; ++i)
            box(QRectF(left + i * (tileW + 4), big.bottom() + 4, tileW, h - big.bottom() - 10),
                s.surface, 5, true);
        break;
    }
    }

    // The outline is stroked without the clip, over the edge the clip has cut.
    p->setClipping(false);
    const QColor border =
        s.cardBorderWidth > 0 ? qc(s.divider) : alpha(s.textPrimary, 0.12);
    p->setPen(QPen(border, 1));
    p->setBrush(Qt::NoBrush);
    // Inset by half a pixel so that the 1-pixel pen, centred on its path, covers exactly the
    // outermost pixel row and column.
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), r, r);
}

}  // namespace zelvik::app
