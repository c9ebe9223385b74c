/*
 * Checks the splash animation in two ways: its maths against values worked out separately, and its
 * painters by the pixels they leave. Curves are compared with a bisection solver, and the particle
 * field with its ranges and a replay of its random sequence. Painters draw into an off-screen
 * image at a chosen time between 0 and 1, and the tests then read single pixels or ask whether the
 * whole image kept one colour. Expected colours are derived from the catalogue's skin, so they
 * follow a change of palette.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <set>

#include "core/theme/theme_catalog.hpp"
#include "features/splash/painters/splash_motion.hpp"
#include "features/splash/painters/splash_painters.hpp"

using namespace zelvik::app::splash;

namespace {

// An independent evaluation of a cubic Bézier easing: plain bisection on x(s).
double reference(const CubicCurve& c, double x) {
    // The curve's ends are fixed at 0 and 1, so a and b are the coordinates of the two inner
    // control points. The same formula serves for x and for y.
    auto coord = [](double a, double b, double s) {
        return 3 * a * (1 - s) * (1 - s) * s + 3 * b * (1 - s) * s * s + s * s * s;
    };
    double lo = 0, hi = 1;
    // Bisection needs x(s) to rise throughout, which holds while x1 and x2 lie within 0 to 1. When
    // x at the middle falls short of the target, the lower bound moves up, otherwise the upper one
    // comes down. 200 halvings go past what a double can resolve.
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (coord(c.x1, c.x2, mid) < x ? lo : hi) = mid;
    }
    return coord(c.y1, c.y2, (lo + hi) / 2);
}

SplashColors colors(bool dark) {
    return SplashColors::fromSkin(zelvik::app::ThemeCatalog().skin(0, dark));
}

// Paints onto a canvas of `fill` and answers it.
QImage paint(QSize size, QColor fill, const std::function<void(QPainter&)>& draw) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    QPainter p(&image);
    draw(p);
    // Ended by hand because the return value is made before local destructors run, and the painter
    // must have let go of the image by then.
    p.end();
    return image;
}

// The match is exact, with no tolerance. On a transparent canvas a colour of 0 therefore asks that
// nothing visible was drawn anywhere.
bool uniform(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != colour) return false;
    return true;
}

}  // namespace

TEST(SplashCurves, MatchAnIndependentSolverAndPassTheirEnds) {
    for (Curve curve : {Curve::easeOut, Curve::easeInCubic, Curve::easeOutCubic, Curve::easeInOutCubic,
                        Curve::easeOutBack}) {
        const CubicCurve& c = curveOf(curve);
        // The ends are compared exactly, so a curve that stops a hair short of 1 fails.
        EXPECT_EQ(c.transform(0), 0);
        EXPECT_EQ(c.transform(1), 1);
        for (int i = 1; i < 100; ++i) EXPECT_NEAR(c.transform(i / 100.0), reference(c, i / 100.0), 1e-9);
    }
    // Ease-out back overshoots 1 before it settles.
    double top = 0;
    for (int i = 0; i <= 100; ++i) top = std::max(top, curveOf(Curve::easeOutBack).transform(i / 100.0));
    // An eased value may therefore leave the range 0 to 1, and callers must not count on it as a
    // fraction.
    EXPECT_GT(top, 1.05);
}

TEST(SplashInterval, IsZeroBeforeItsWindowOneAfterAndTheCurveInside) {
    struct Row {
        double t, start, end, expected;
    };
    // Both edges of the window are covered: exactly at the start gives 0, exactly at the end gives
    // 1. In the last row (0.21 - 0.08) / (0.34 - 0.08) is 0.5, so the curve is asked for its
    // middle.
    const Row rows[] = {{0.08, 0.08, 0.34, 0}, {0.0, 0.08, 0.34, 0}, {0.34, 0.08, 0.34, 1}, {0.9, 0.08, 0.34, 1},
                        {0.21, 0.08, 0.34, reference(curveOf(Curve::easeOutCubic), 0.5)}};
    for (const Row& r : rows) EXPECT_NEAR(interval(Curve::easeOutCubic, r.t, r.start, r.end), r.expected, 1e-12);
}

TEST(SplashParticles, DeterministicFieldInTheirRangesAndTiers) {
    // SplitMix64 as published: the first outputs for seed 0.
    SplitMix64 random(0);
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ULL);

    const auto field = generateParticles();
    // particles() hands out one stored field by reference, while generateParticles() builds a new
    // one with the same values.
    EXPECT_EQ(&particles(), &particles());
    EXPECT_EQ(field[5].x, particles()[5].x);
    int tiers[3] = {0, 0, 0}, accents = 0;
    std::set<double> xs;
    for (int i = 0; i < kParticleCount; ++i) {
        const StageParticle& p = field[i];
        EXPECT_EQ(p.tier, i % 3);
        ++tiers[p.tier];
        accents += p.accent;
        EXPECT_EQ(p.accent, p.tier == 0);
        const double depths[] = {0.42, 0.72, 1.0};
        EXPECT_EQ(p.depth, depths[p.tier]);
        // The upper bounds are open because a draw stays below 1: x is 0.06 + 0.88 * draw, which
        // stops short of 0.94.
        EXPECT_GE(p.x, 0.06); EXPECT_LT(p.x, 0.94);
        EXPECT_GE(p.y, 0.06); EXPECT_LT(p.y, 0.94);
        // Nearer tiers may grow larger: an accent in tier 0 runs from 1.4 up to 1.4 + 1.5 * 0.42 =
        // 2.03, a tier 2 particle from 1.0 up to 2.5.
        EXPECT_GE(p.radius, p.accent ? 1.4 : 1.0); EXPECT_LT(p.radius, (p.accent ? 1.4 : 1.0) + 1.5 * p.depth);
        EXPECT_GE(p.rise, 0.06 * p.depth); EXPECT_LT(p.rise, 0.2 * p.depth);
        EXPECT_GE(p.swayAmplitude, 0.006); EXPECT_LT(p.swayAmplitude, 0.02);
        EXPECT_GE(p.swayFrequency, 0.8); EXPECT_LT(p.swayFrequency, 2.2);
        EXPECT_GE(p.phase, 0); EXPECT_LT(p.phase, 2 * M_PI);
        xs.insert(p.x);
    }
    // 32 particles do not divide by three: tiers 0 and 1 get the two left over, tier 2 has 10.
    EXPECT_EQ(tiers[0], 11);
    EXPECT_EQ(tiers[1], 11);
    EXPECT_EQ(tiers[2], 10);
    EXPECT_EQ(accents, 11);
    EXPECT_EQ(xs.size(), 32u);
    // The seven draws run on in one sequence: particle 1 starts at the eighth value.
    SplitMix64 replay(kParticleSeed);
    for (int i = 0; i < 7; ++i) replay.nextDouble();
    EXPECT_DOUBLE_EQ(field[1].x, 0.06 + 0.88 * replay.nextDouble());
}

TEST(SplashParticles, SwayIsHeldTwoPercentInFromTheSides) {
    StageParticle p{0.06, 0.5, 1, 0.1, 0.05, 1, 0, 1, false, 2};  // a sway wider than the margin
    double least = 1, most = 0;
    for (int i = 0; i <= 400; ++i) {
        const double x = particleCentre(p, i / 400.0, QSizeF(1000, 500)).x() / 1000;
        least = std::min(least, x);
        most = std::max(most, x);
    }
    // Unclamped, the sway would reach 0.06 - 0.05 = 0.01. On the other side 0.94 + 0.05 = 0.99 is
    // held at 0.98.
    EXPECT_DOUBLE_EQ(least, 0.02);
    p.x = 0.94;
    for (int i = 0; i <= 400; ++i) most = std::max(most, particleCentre(p, i / 400.0, QSizeF(1000, 500)).x() / 1000);
    EXPECT_DOUBLE_EQ(most, 0.98);
    // Climbing past the top re-enters at the bottom.
    p.y = 0.05;
    // At t = 1 the whole rise is used: 0.05 - 0.1 = -0.05 wraps to 0.95, which is 475 of 500.
    const double y = particleCentre(p, 1.0, QSizeF(1000, 500)).y();
    EXPECT_NEAR(y, (0.05 - 0.1 + 1) * 500, 1e-9);
}

TEST(SplashPainters, DrawNothingOutsideTheirWindows) {
    const SplashColors dark = colors(true);
    const QColor blank(1, 2, 3);
    // A canvas without area: the backdrop leaves it alone.
    QImage untouched = paint(QSize(4, 4), blank, [&](QPainter& p) {
        paintCinemaStageBackdrop(p, QSizeF(0, 300), 0.5, true, dark);
        paintCinemaStageBackdrop(p, QSizeF(300, 0), 0.5, true, dark);
    });
    EXPECT_TRUE(uniform(untouched, blank.rgba()));
    // t = 0.08: the trace has not begun and no ring has; from 0.7 the flare is gone.
    const QImage triangle = paint(QSize(347, 347), Qt::transparent,
                                  [&](QPainter& p) { paintTriangleEnergy(p, QSizeF(347, 347), 0.08, 102, dark); });
    EXPECT_TRUE(uniform(triangle, 0));
    // 0.3 and 0.7 are the edges of the flare's window, and it must be fully dark on both.
    for (double t : {0.0, 0.3, 0.7, 0.71, 1.0}) {
        const QImage flare = paint(QSize(640, 160), Qt::transparent,
                                   [&](QPainter& p) { paintAnamorphicFlare(p, QSizeF(640, 160), t, dark); });
        EXPECT_TRUE(uniform(flare, 0)) << t;
    }
    // From 0.98: no particles, no bars, no glow; the stage is its background alone.
    const QImage late = paint(QSize(320, 180), blank,
                              [&](QPainter& p) { paintCinemaStageBackdrop(p, QSizeF(320, 180), 0.98, true, dark); });
    // The canvas began as another colour, so this also shows that the background covers every
    // pixel.
    EXPECT_TRUE(uniform(late, dark.backgroundDeep.rgba()));
    // After 0.45 the trace is gone: at 0.7 only the second ring is still within its window.
    const QImage rings = paint(QSize(347, 347), Qt::transparent,
                               [&](QPainter& p) { paintTriangleEnergy(p, QSizeF(347, 347), 0.7, 102, dark); });
    EXPECT_TRUE(uniform(rings, 0));
    // 347 is odd, so pixel 173 is the exact middle. It stays empty while the image as a whole does
    // not, so what is drawn at 0.5 lies around it.
    const QImage ring = paint(QSize(347, 347), Qt::transparent,
                              [&](QPainter& p) { paintTriangleEnergy(p, QSizeF(347, 347), 0.5, 102, dark); });
    EXPECT_EQ(qAlpha(ring.pixel(173, 173)), 0) << "the triangle's centre: no trace";
    EXPECT_FALSE(uniform(ring, 0));
}

TEST(SplashPainters, StageAtTheStartShowsOnlyTheFullBars) {
    const SplashColors dark = colors(true);
    const QSize size(1000, 400);  // wide
    const QImage stage = paint(size, Qt::transparent,
                               [&](QPainter& p) { paintCinemaStageBackdrop(p, QSizeF(size), 0.0, true, dark); });
    // The bar fills rows 0 to 21, so row 3 is well inside it, row 42 is clear of it, and row 21
    // carries the edge line.
    const double bar = 0.055 * 400;  // 22
    const QColor barColour = QColor::fromRgbF(dark.backgroundDeep.redF() * 0.4f, dark.backgroundDeep.greenF() * 0.4f,
                                              dark.backgroundDeep.blueF() * 0.4f);
    // Channels may differ by one step, since turning fractions into 8 bits can round either way.
    auto near = [](QRgb a, QColor b) {
        return std::abs(qRed(a) - b.red()) <= 1 && std::abs(qGreen(a) - b.green()) <= 1 && std::abs(qBlue(a) - b.blue()) <= 1;
    };
    EXPECT_TRUE(near(stage.pixel(3, 3), barColour));
    EXPECT_TRUE(near(stage.pixel(3, 399 - 3), barColour));
    // No glow, cones or particles: the middle is the background, exactly.
    EXPECT_EQ(stage.pixel(500, 184), dark.backgroundDeep.rgba());
    EXPECT_EQ(stage.pixel(500, static_cast<int>(bar) + 20), dark.backgroundDeep.rgba());
    // The inner edge line of the top bar is lit in its middle.
    EXPECT_NE(stage.pixel(500, static_cast<int>(bar) - 1), barColour.rgba());

    // A light skin tints the bars towards its raised surface instead of black.
    const SplashColors light = colors(false);
    const QImage lit = paint(size, Qt::transparent,
                             [&](QPainter& p) { paintCinemaStageBackdrop(p, QSizeF(size), 0.0, true, light); });
    // Goes 65 % of the way from the background to the raised surface: from 0.2 to 0.6 it gives
    // 0.46.
    const auto mix = [](float a, float b) { return a + (b - a) * 0.65f; };
    EXPECT_TRUE(near(lit.pixel(3, 3), QColor::fromRgbF(mix(light.backgroundDeep.redF(), light.surfaceRaised.redF()),
                                                       mix(light.backgroundDeep.greenF(), light.surfaceRaised.greenF()),
                                                       mix(light.backgroundDeep.blueF(), light.surfaceRaised.blueF()))));
    EXPECT_EQ(light.hot(), light.onAccent);
    EXPECT_EQ(dark.hot(), QColor(Qt::white));
}

TEST(SplashSizes, ClassesByWidth) {
    // 360 and 900 belong to the larger class, so each limit is tested on both sides.
    EXPECT_EQ(sizeClassFor(359), SizeClass::compact);
    EXPECT_EQ(sizeClassFor(360), SizeClass::medium);
    EXPECT_EQ(sizeClassFor(899), SizeClass::medium);
    EXPECT_EQ(sizeClassFor(900), SizeClass::large);
    EXPECT_EQ(brandSizes(SizeClass::compact).markSize, 66);
    EXPECT_EQ(brandSizes(SizeClass::compact).wingLength, 22);
    EXPECT_EQ(brandSizes(SizeClass::large).wordmarkFontSize, 46);
    // The flare test above paints into a canvas of this same height.
    EXPECT_EQ(brandSizes(SizeClass::large).flareBandHeight, 160);
}
