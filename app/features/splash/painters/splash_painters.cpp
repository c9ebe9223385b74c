/*
 * Paints the splash's stage, triangle trace and lens flare, computed afresh from progress t for
 * each frame. The paint functions map t through interval into strengths and sizes, skip what is
 * too faint to see, and draw soft glows through drawBlurred and sharp cores straight onto the
 * painter. The backdrop takes its values from stageFrameAt and shares its layer functions with
 * callers who compose it themselves. The items at the end hold progress and skin and hand them to
 * these functions.
 */
#include "features/splash/painters/splash_painters.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "features/splash/painters/soft_blur.hpp"
#include "features/splash/painters/splash_motion.hpp"

namespace zelvik::app::splash {

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A colour "at" a value: its alpha replaced, not multiplied.
QColor at(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(clamp01(alpha)));
    return c;
}

QColor lerp(const QColor& a, const QColor& b, double t) {
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())), static_cast<float>(mix(a.greenF(), b.greenF())),
                            static_cast<float>(mix(a.blueF(), b.blueF())), static_cast<float>(mix(a.alphaF(), b.alphaF())));
}

QColor transparent() { return QColor(0, 0, 0, 0); }

template <std::size_t N>
void setStops(QGradient& g, const QColor (&colors)[N], const double (&stops)[N]) {
    for (std::size_t i = 0; i < N; ++i) g.setColorAt(stops[i], colors[i]);
}

void fillCircle(QPainter& p, QPointF centre, double radius, const QBrush& brush) {
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawEllipse(centre, radius, radius);
}

// --- backdrop ---

void drawSpotlightCone(QPainter& p, QPointF o, double a, double b, double v, double d, const SplashColors& c,
                       bool core) {
    const QPointF axis = o + 0.85 * d * QPointF(std::cos(a), std::sin(a));
    // The shade runs straight down rather than along the axis, from the origin's height to that of
    // a point 0.85 of the way out. min and max keep the start above the end, so the strong first
    // stop lies at the upper point.
    QLinearGradient shade(0, std::min(o.y(), axis.y()), 0, std::max(o.y(), axis.y()));
    const double stops[] = {0, 0.45, 1};
    if (!core) {
        const QColor colors[] = {at(c.accent, 0.26 * v), at(c.accentBright, 0.12 * v), transparent()};
        setStops(shade, colors, stops);
    } else {
        const QColor colors[] = {at(lerp(c.accentBright, c.textPrimary, 0.45), 0.18 * v), at(c.accent, 0.08 * v),
                                 transparent()};
        setStops(shade, colors, stops);
    }
    const double half = core ? 0.42 * b : b;
    const double reach = core ? 0.82 * d : d;
    QPainterPath wedge;
    wedge.moveTo(o);
    wedge.lineTo(o + reach * QPointF(std::cos(a - half), std::sin(a - half)));
    wedge.lineTo(o + reach * QPointF(std::cos(a + half), std::sin(a + half)));
    wedge.closeSubpath();
    p.fillPath(wedge, shade);
}

void drawParticles(QPainter& p, QSizeF size, double t, const StageFrame& frame, const SplashColors& c) {
    if (frame.particles <= 0.005) return;
    for (const StageParticle& s : particles())
        drawStageParticle(p, particleCentre(s, t, size), s, particleAlpha(s, t, size, frame), c);
}

void drawLetterbox(QPainter& p, double w, double h, const StageFrame& f, bool wide, const SplashColors& c) {
    if (f.bar <= 0.5) return;
    const QColor fill = letterboxFill(c);
    p.fillRect(QRectF(0, 0, w, f.bar), fill);
    p.fillRect(QRectF(0, h - f.bar, w, f.bar), fill);

    const QLinearGradient edge = letterboxEdge(w, f.barFade, c);
    p.fillRect(QRectF(0, f.bar - 1, w, 1), edge);
    p.fillRect(QRectF(0, h - f.bar, w, 1), edge);

    if (!f.holes) return;
    const double pitch = holePitch(wide);
    const double holeWidth = 0.32 * pitch;
    p.setPen(Qt::NoPen);
    p.setBrush(at(c.textPrimary, 0.085 * f.barFade));
    // Starts one pitch left of the canvas and ends one past it, so that holes slide in and out at
    // the edges instead of popping. With a pitch of 44 and a shift of 21 they stand at -23, 21, 65
    // and so on.
    for (double x = f.holeShift - pitch; x < w + pitch; x += pitch) {
        p.drawRoundedRect(QRectF(x, 0.45 * (f.bar - f.hole), holeWidth, f.hole), 1.2, 1.2);
        // The bottom row mirrors x, so it runs against the top one. It mirrors y too: a bar of 20
        // with a hole of 5.5 leaves 14.5, of which both rows put 6.525 on the outer side and 7.975
        // on the inner.
        p.drawRoundedRect(QRectF(w - x - holeWidth, (h - f.bar) + 0.55 * (f.bar - f.hole), holeWidth, f.hole), 1.2, 1.2);
    }
}

// --- triangle ---

QPainterPath roundedPlayTriangle(QPointF centre, double r) {
    const QPointF corners[] = {centre + QPointF(-0.6 * r, -0.78 * r), centre + QPointF(0.84 * r, 0),
                               centre + QPointF(-0.6 * r, 0.78 * r)};
    const double cut = 0.22 * r;
    auto toward = [cut](QPointF from, QPointF to) {
        const QPointF d = to - from;
        return from + d * (cut / std::hypot(d.x(), d.y()));
    };
    QPainterPath path;
    // Starts just past the bottom-left corner and climbs the left edge, so the trace runs
    // clockwise on screen. The last quadTo, at j = 2, ends on this same point, which leaves
    // closeSubpath no gap to bridge.
    path.moveTo(toward(corners[2], corners[0]));
    for (int j = 0; j < 3; ++j) {
        const QPointF& c = corners[j];
        path.lineTo(toward(c, corners[(j + 2) % 3]));
        path.quadTo(c, toward(c, corners[(j + 1) % 3]));
    }
    path.closeSubpath();
    return path;
}

// The part of a closed outline from its start to `length` along it, as a polyline, and the
// point where it ends. The outline is flattened once: measuring a curved path by length in
// QPainterPath is far slower than walking its polygon.
struct OutlinePart {
    QPainterPath path;
    QPointF end;
    double total = 0;
};

OutlinePart leadingPart(const QPainterPath& outline, double fraction) {
    const QList<QPolygonF> polygons = outline.toSubpathPolygons();
    OutlinePart part;
    if (polygons.isEmpty() || polygons.front().size() < 2) return part;
    const QPolygonF& polygon = polygons.front();
    for (qsizetype i = 1; i < polygon.size(); ++i)
        part.total += std::hypot(polygon[i].x() - polygon[i - 1].x(), polygon[i].y() - polygon[i - 1].y());
    double left = std::clamp(fraction * part.total, 0.0, part.total);
    part.path.moveTo(polygon.front());
    part.end = polygon.front();
    // Takes whole segments while they fit and cuts the one where the length runs out; left then
    // turns negative and ends the loop. Of three segments of 100 at fraction 0.5, the first is
    // whole and the second stops at 50. A segment of length zero always fits, so the division
    // never sees a zero length.
    for (qsizetype i = 1; i < polygon.size() && left > 0; ++i) {
        const QPointF step = polygon[i] - polygon[i - 1];
        const double length = std::hypot(step.x(), step.y());
        part.end = length <= left ? polygon[i] : polygon[i - 1] + step * (left / length);
        part.path.lineTo(part.end);
        left -= length;
    }
    return part;
}

void strokePath(QPainter& p, const QPainterPath& path, double width, const QColor& color) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void strokeCircle(QPainter& p, QPointF centre, double radius, double width, const QColor& color) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width));
    p.drawEllipse(centre, radius, radius);
}

void drawShockwaveRing(QPainter& p, QPointF centre, const QColor& color, const QColor& hot, double rMax, double peak,
                       double c, double r0, double wd) {
    // c is the ring's eased progress: at both ends there is no ring, and between them alpha falls
    // with the square of what remains. Halfway, a peak of 0.68 gives 0.17 and a width of 3.2 has
    // shrunk to 1.952. wd must be at least 0.5, the lower limit of the clamp below.
    if (c <= 0 || c >= 1) return;
    const double a = clamp01(peak * (1 - c) * (1 - c));
    if (a <= 0.005) return;
    const double w = std::clamp((1 - 0.78 * c) * wd, 0.5, wd);
    const double r = r0 + (rMax - r0) * c;
    // The halo's stroke is 2.6 * w wide, so half of it reaches 1.3 * w beyond r; the two factors
    // have to change together.
    const double reach = r + 1.3 * w;
    drawBlurred(p, QRectF(centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)), 7,
                [&](QPainter& layer) { strokeCircle(layer, centre, r, 2.6 * w, at(color, 0.45 * a)); });
    strokeCircle(p, centre, r, w, at(lerp(hot, color, c), a));
}

// --- flare ---

void fillOval(QPainter& p, QPointF centre, double w, double h, const QBrush& brush) {
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawEllipse(centre, w / 2, h / 2);
}

QRectF ovalBounds(QPointF centre, double w, double h) { return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h); }

}  // namespace

QPointF particleCentre(const StageParticle& s, double t, QSizeF size) {
    const double x = std::clamp(s.x + s.swayAmplitude * std::sin(2 * kPi * s.swayFrequency * t + s.phase), 0.02, 0.98);
    double y = std::fmod(s.y - s.rise * t, 1.0);
    // fmod keeps the sign of its dividend, so a particle that climbed past the top is negative
    // here and comes back from below: 0.1 - 0.15 * 1 gives -0.05, then 0.95.
    if (y < 0) y += 1;
    return QPointF(x * size.width(), y * size.height());
}

SplashColors SplashColors::fromSkin(const QVariantMap& skin) {
    auto color = [&](const char* key) { return skin.value(QLatin1String(key)).value<QColor>(); };
    SplashColors c;
    c.dark = skin.value(QStringLiteral("dark"), true).toBool();
    c.backgroundDeep = color("backgroundDeep");
    c.surfaceRaised = color("surfaceRaised");
    c.accent = color("accent");
    c.accentDeep = color("accentDeep");
    c.accentBright = color("accentBright");
    c.onAccent = color("onAccent");
    c.success = color("success");
    c.textPrimary = color("textPrimary");
    return c;
}

StageFrame stageFrameAt(QSizeF size, double t, bool wide) {
    StageFrame f;
    // Rises from 0.06 to 0.36 and falls from 0.80 to 0.98. The pulse runs two cycles over t from 0
    // to 1 and swings the factor between 0.8 and 1, so at t = 0.5, where the sine is zero, glow is
    // 0.27.
    f.glow = clamp01(interval(Curve::easeOutCubic, t, 0.06, 0.36) * 0.3 * (1 - interval(Curve::easeInCubic, t, 0.80, 0.98)) *
                     (0.9 + 0.1 * std::sin(4 * kPi * t)));
    f.cones = interval(Curve::easeOut, t, 0, 0.14) * (1 - interval(Curve::easeInCubic, t, 0.68, 0.86));
    f.swing = (1 - interval(Curve::easeOutCubic, t, 0, 0.28)) * 20 * kPi / 180;
    f.particles = interval(Curve::easeOut, t, 0.03, 0.18) * (1 - interval(Curve::easeInCubic, t, 0.78, 0.96));
    f.boost = interval(Curve::easeOut, t, 0.16, 0.36);
    const double out = interval(Curve::easeInCubic, t, 0.80, 0.98);
    const double h = size.height();
    f.bar = (wide ? 0.055 * h : 0.035 * h) * (1 - out);
    f.barFade = clamp01(1 - out);
    // Tested after the exit has shrunk bar, so the holes vanish together once it drops below 10.
    // At a wide height of 1080 the full bar is 59.4, and the hole stops at its limit of 5.5.
    f.holes = f.bar >= 10;
    f.hole = std::clamp(0.28 * f.bar, 2.0, 5.5);
    const double pitch = holePitch(wide);
    // The holes repeat every pitch, so the run of 130 can wrap unseen: at t = 0.5, 65 becomes 21
    // for a pitch of 44.
    f.holeShift = std::fmod(130 * t, pitch);
    return f;
}

QPointF stageCentre(QSizeF size) { return QPointF(0.5 * size.width(), 0.46 * size.height()); }

QPointF coneOrigin(QSizeF size, bool left) {
    return QPointF((left ? 0.12 : 0.88) * size.width(), -0.06 * size.height());
}

void paintStageGlow(QPainter& p, QSizeF size, bool wide, double glow, const SplashColors& c) {
    const QPointF stage = stageCentre(size);
    const double r = std::max(size.width(), size.height()) * (wide ? 0.52 : 0.66);
    QRadialGradient g(stage, r);
    const QColor colors[] = {at(c.accent, glow), at(c.accentDeep, 0.48 * glow), transparent()};
    const double stops[] = {0, 0.46, 1};
    setStops(g, colors, stops);
    fillCircle(p, stage, r, g);
}

void paintStageCones(QPainter& p, QSizeF size, bool wide, double cones, double swing, ConeSides sides,
                     const QRectF& bounds, const SplashColors& c) {
    const double w = size.width(), h = size.height();
    const QPointF stage = stageCentre(size);
    const QPointF left = coneOrigin(size, true), right = coneOrigin(size, false);
    // Both cones aim from their origin at the stage centre. Adding the swing on the left and
    // subtracting it on the right keeps them mirror images, and their axes cross at the stage once
    // swing is zero.
    const double aL = std::atan2(stage.y() - left.y(), stage.x() - left.x());
    const double aR = std::atan2(stage.y() - right.y(), stage.x() - right.x());
    const double half = (wide ? 8.5 : 10.5) * kPi / 180;
    const double reach = 1.15 * std::hypot(w, h);
    // Outer wedges (sigma 24), then the cores (sigma 10), each pair in one layer.
    for (bool core : {false, true}) {
        drawBlurred(p, bounds, core ? 10 : 24, [&](QPainter& q) {
            if (sides != ConeSides::right) drawSpotlightCone(q, left, aL + swing, half, cones, reach, c, core);
            if (sides != ConeSides::left) drawSpotlightCone(q, right, aR - swing, half, cones, reach, c, core);
        });
    }
}

double particleAlpha(const StageParticle& s, double t, QSizeF size, const StageFrame& f) {
    const QPointF stage = stageCentre(size);
    const QPointF centre = particleCentre(s, t, size);
    const double reach = 0.42 * std::max(size.width(), size.height());
    const double d = clamp01(std::hypot(centre.x() - stage.x(), centre.y() - stage.y()) / reach);
    // For depth 1 at the stage centre with full boost, 0.18 + 0.36 + 0.38 comes to 0.92, the upper
    // limit; at the reach or farther the boost adds nothing and 0.54 is left.
    return std::clamp((0.18 + 0.36 * s.depth + 0.38 * f.boost * (1 - d)) * f.particles, 0.0, 0.92);
}

void drawStageParticle(QPainter& p, QPointF centre, const StageParticle& s, double alpha, const SplashColors& c) {
    if (s.accent) {
        const double halo = 2.5 * s.radius;
        drawBlurred(p, QRectF(centre - QPointF(halo, halo), QSizeF(2 * halo, 2 * halo)), 4,
                    [&](QPainter& layer) { fillCircle(layer, centre, halo, at(c.accent, 0.35 * alpha)); });
        fillCircle(p, centre, s.radius, at(c.accent, alpha));
    } else {
        fillCircle(p, centre, s.radius, at(c.textPrimary, 0.62 * alpha));
    }
}

// The 12 is three times the halo's sigma of 4 in drawStageParticle, as far as the blur spreads;
// change the two together. A plain dot gets one pixel for its antialiased rim.
double particleReach(const StageParticle& s) { return s.accent ? 2.5 * s.radius + 12 : s.radius + 1; }

QColor letterboxFill(const SplashColors& c) {
    return c.dark ? lerp(c.backgroundDeep, Qt::black, 0.6) : lerp(c.backgroundDeep, c.surfaceRaised, 0.65);
}

QLinearGradient letterboxEdge(double width, double fade, const SplashColors& c) {
    QLinearGradient edge(0, 0, width, 0);
    const QColor colors[] = {transparent(), at(c.accent, 0.45 * fade), at(c.accentBright, 0.62 * fade),
                             at(c.accent, 0.45 * fade), transparent()};
    const double stops[] = {0, 0.22, 0.5, 0.78, 1};
    setStops(edge, colors, stops);
    return edge;
}

double holePitch(bool wide) { return wide ? 44 : 34; }

void paintCinemaStageBackdrop(QPainter& p, QSizeF size, double t, bool wide, const SplashColors& c) {
    const double w = size.width(), h = size.height();
    if (w <= 0 || h <= 0) return;
    p.setRenderHint(QPainter::Antialiasing);
    const StageFrame frame = stageFrameAt(size, t, wide);
    const bool drawGlow = frame.glow > 0.002, drawCones = frame.cones > 0.002;

    // The fill, the glow and the cones are smooth all over: painted at a quarter of the
    // resolution and scaled up once, which keeps a full-screen frame within budget.
    auto smooth = [&](QPainter& layer) {
        layer.fillRect(QRectF(0, 0, w, h), c.backgroundDeep);
        if (drawGlow) paintStageGlow(layer, size, wide, frame.glow, c);
        if (drawCones) paintStageCones(layer, size, wide, frame.cones, frame.swing, ConeSides::both, QRectF(0, 0, w, h), c);
    };
    if (drawGlow || drawCones) {
        const double k = 0.25;
        // Rounded up so that the layer covers the whole canvas: a width of 1001 needs 251 pixels,
        // laid back 1004 wide. Dividing by k below keeps the scale at exactly 4 instead of
        // squeezing the layer into w.
        const QSize scaled(static_cast<int>(std::ceil(w * k)), static_cast<int>(std::ceil(h * k)));
        // Slot 0, since the cones' drawBlurred calls work in slots 1 to 3 while this layer is
        // being painted. The layer may be larger than asked, hence the clip here and the source
        // rectangle in drawImage.
        QImage& layer = scratchLayer(0, scaled);
        {
            QPainter q(&layer);
            q.setClipRect(QRect(QPoint(0, 0), scaled));
            q.setRenderHint(QPainter::Antialiasing);
            q.scale(k, k);
            smooth(q);
        }
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The layer already holds the background fill and covers the whole canvas, so its pixels
        // replace what is there instead of blending with it.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRectF(0, 0, scaled.width() / k, scaled.height() / k), layer, QRectF(QPointF(0, 0), QSizeF(scaled)));
        p.restore();
    } else {
        p.fillRect(QRectF(0, 0, w, h), c.backgroundDeep);
    }

    // Drawn at full resolution, as dots and one-pixel lines would smear in the small layer. The
    // letterbox comes last and covers particles that drift under the bars.
    drawParticles(p, size, t, frame, c);
    drawLetterbox(p, w, h, frame, wide, c);
}

// The trace draws from 0.08 and the outer ring has faded by 0.68.
bool triangleEnergyShows(double t) { return t > 0.08 && t < 0.68; }

void paintTriangleEnergy(QPainter& p, QSizeF size, double t, double m, const SplashColors& c) {
    if (size.width() <= 0 || size.height() <= 0 || !triangleEnergyShows(t)) return;
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2, size.height() / 2);
    const QColor hot = c.hot();

    if (t >= 0.08) {
        const double trace = 1 - interval(Curve::easeOut, t, 0.34, 0.45);
        const double draw = interval(Curve::easeInOutCubic, t, 0.08, 0.34);
        if (trace > 0.005 && draw > 0) {
            const OutlinePart part = leadingPart(roundedPlayTriangle(centre, 0.52 * m), draw);
            // The margin of 4 covers half of the 7.5 wide stroke, 3.75, since boundingRect knows
            // only the bare path.
            drawBlurred(p, part.path.boundingRect().adjusted(-4, -4, 4, 4), 9,
                        [&](QPainter& layer) { strokePath(layer, part.path, 7.5, at(c.accent, 0.65 * trace)); });
            strokePath(p, part.path, 2.4, at(c.accentBright, 0.95 * trace));
            const double spark = 1 - interval(Curve::easeOut, t, 0.32, 0.39);
            if (spark > 0.01) {
                const QPointF tip = part.end;
                drawBlurred(p, QRectF(tip - QPointF(6.5, 6.5), QSizeF(13, 13)), 7,
                            [&](QPainter& layer) { fillCircle(layer, tip, 6.5, at(c.accent, 0.8 * spark)); });
                fillCircle(p, tip, 2.5, at(hot, 0.98 * spark));
            }
        }
    }
    // The second ring starts later and smaller but ends wider, at 1.66 * m, about 169 for a mark
    // of 102. Its window closes at 0.68, the limit in triangleEnergyShows, so a longer window has
    // to move that limit too.
    drawShockwaveRing(p, centre, c.accentBright, hot, 1.42 * m, 0.68, interval(Curve::easeOutCubic, t, 0.26, 0.60),
                      0.36 * m, 3.2);
    drawShockwaveRing(p, centre, c.accent, hot, 1.66 * m, 0.48, interval(Curve::easeOutCubic, t, 0.33, 0.68), 0.32 * m,
                      2.2);
}

bool anamorphicFlareShows(double t) { return t >= 0.36 && t <= 0.70; }

void paintAnamorphicFlare(QPainter& p, QSizeF size, double t, const SplashColors& c) {
    const double w = size.width(), h = size.height();
    if (w <= 0 || h <= 0 || !anamorphicFlareShows(t)) return;
    // Rises until 0.48, stands full until 0.50 and is gone by 0.70; the outer ends match
    // anamorphicFlareShows and have to move with it.
    const double vis =
        clamp01(interval(Curve::easeOutCubic, t, 0.36, 0.48) * (1 - interval(Curve::easeInCubic, t, 0.50, 0.70)));
    if (vis <= 0.005) return;
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF q(w / 2, h / 2);
    const QColor hot = c.hot();
    const QColor tint = lerp(c.accentBright, hot, 0.52);
    // The streak opens from 30 percent of its length to full, 0.144 to 0.48 of the width on either
    // side, and still grows until 0.56 while vis already falls.
    const double half = 0.48 * w * (0.3 + 0.7 * interval(Curve::easeOutCubic, t, 0.36, 0.56));

    // Streak halo.
    drawBlurred(p, ovalBounds(q, 2 * half, 22), 12, [&](QPainter& layer) {
        QLinearGradient g(q.x() - half, 0, q.x() + half, 0);
        const QColor colors[] = {transparent(), at(c.accent, 0.36 * vis), at(c.accentBright, 0.55 * vis),
                                 at(c.accent, 0.36 * vis), transparent()};
        const double stops[] = {0, 0.24, 0.5, 0.76, 1};
        setStops(g, colors, stops);
        fillOval(layer, q, 2 * half, 22, g);
    });
    // Streak core.
    {
        const double coreWidth = 1.85 * half;
        QLinearGradient g(q.x() - coreWidth / 2, 0, q.x() + coreWidth / 2, 0);
        const QColor colors[] = {transparent(), at(tint, 0.72 * vis), at(hot, 0.96 * vis), at(tint, 0.72 * vis),
                                 transparent()};
        const double stops[] = {0, 0.28, 0.5, 0.72, 1};
        setStops(g, colors, stops);
        p.fillRect(ovalBounds(q, coreWidth, 2.2), g);
    }
    // Bloom.
    drawBlurred(p, ovalBounds(q, 64, 28), 6, [&](QPainter& layer) {
        // Radius 14 is half the oval's height, and past it the gradient stays transparent, so the
        // oval's own outline doesn't show and the bloom is round before the blur.
        QRadialGradient g(q, 14);
        const QColor colors[] = {at(hot, 0.85 * vis), at(c.accentBright, 0.38 * vis), transparent()};
        const double stops[] = {0, 0.42, 1};
        setStops(g, colors, stops);
        fillOval(layer, q, 64, 28, g);
    });
    // Ghosts.
    const double drift = interval(Curve::easeOutCubic, t, 0.38, 0.68);
    // The ghosts slide outward as drift grows: for a width of 1000 the left one goes from 140 to
    // 280 off the centre, the right one from 180 to 300.
    const QPointF left(q.x() - (0.14 + 0.14 * drift) * w, q.y() - 3);
    const QPointF right(q.x() + (0.18 + 0.12 * drift) * w, q.y() + 2.5);
    drawBlurred(p, ovalBounds(left, 46, 14), 8,
                [&](QPainter& layer) { fillOval(layer, left, 46, 14, at(c.accentBright, 0.2 * vis)); });
    drawBlurred(p, ovalBounds(right, 32, 11), 10,
                [&](QPainter& layer) { fillOval(layer, right, 32, 11, at(c.success, 0.16 * vis)); });
}

// Leaves showOrHide to the derived constructors: showsAt is pure virtual here, and a virtual call
// during this constructor wouldn't reach a painter's override.
SplashPainterItem::SplashPainterItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SplashPainterItem::setProgress(double value) {
    if (value == m_progress) return;
    m_progress = value;
    Q_EMIT progressChanged();
    // Runs after the signal, so a directly connected handler sees the new progress with the old
    // visibility.
    showOrHide();
    update();
}

void SplashPainterItem::setSkin(const QVariantMap& value) {
    if (value == m_skin) return;
    m_skin = value;
    // Converted once per skin change, so that paint needn't look up keys in the map on each frame.
    m_colors = SplashColors::fromSkin(value);
    Q_EMIT skinChanged();
    update();
}

// Progress starts at 0, outside the span of triangleEnergyShows, so a new item stays hidden until
// setProgress brings it in.
TriangleEnergyPainter::TriangleEnergyPainter(QQuickItem* parent) : SplashPainterItem(parent) { showOrHide(); }

void TriangleEnergyPainter::setMarkSize(double value) {
    if (value == m_markSize) return;
    m_markSize = value;
    Q_EMIT markSizeChanged();
    update();
}

void TriangleEnergyPainter::paint(QPainter* painter) {
    paintTriangleEnergy(*painter, size(), m_progress, m_markSize, m_colors);
}

AnamorphicFlarePainter::AnamorphicFlarePainter(QQuickItem* parent) : SplashPainterItem(parent) { showOrHide(); }

void AnamorphicFlarePainter::paint(QPainter* painter) { paintAnamorphicFlare(*painter, size(), m_progress, m_colors); }

}  // namespace zelvik::app::splash
