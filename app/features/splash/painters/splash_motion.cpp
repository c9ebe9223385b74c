/*
 * Turns the run's progress t into eased values and supplies the tables the splash lays itself out
 * by. interval cuts a window out of t and hands the fraction to a curve, which solves for the
 * Bézier parameter before it reads y. The particle field comes from a seeded generator, so one
 * seed gives one field. SplashMotion forwards QML calls to the same functions, choosing curves by
 * name and size classes by width.
 */
#include "features/splash/painters/splash_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvik::app::splash {

namespace {

// Indexed by the Curve enum's value, so the rows must keep its order. The y2 of 1.275 makes
// ease-out back overshoot: near x = 0.52 it returns about 1.07, so callers can't count on results
// staying within 1.
constexpr CubicCurve kCurves[] = {
    {0.0, 0.0, 0.58, 1.0},        // ease-out
    {0.55, 0.055, 0.675, 0.19},   // ease-in cubic
    {0.215, 0.61, 0.355, 1.0},    // ease-out cubic
    {0.645, 0.045, 0.355, 1.0},   // ease-in-out cubic
    {0.175, 0.885, 0.32, 1.275},  // ease-out back
};

double bezier(double a, double b, double s) {
    // One coordinate of the curve from 0 through a and b to 1.
    const double u = 1 - s;
    return 3 * a * u * u * s + 3 * b * u * s * s + s * s * s;
}
double bezierSlope(double a, double b, double s) {
    const double u = 1 - s;
    return 3 * a * u * u + 6 * (b - a) * u * s + 3 * (1 - b) * s * s;
}

// Rows follow SizeClass and columns the field order of BrandSizes.
constexpr BrandSizes kSizes[] = {
    {66, 29, 10, 16, 9, 8, 22, 120, 6},        // compact
    {82, 36, 11, 20, 9, 12, 38, 120, 10},      // medium
    {102, 46, 12.5, 26, 12, 12, 56, 160, 14},  // large
};

}  // namespace

double CubicCurve::transform(double x) const {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // x(s) rises monotonically on [0, 1]: Newton from x itself, bisection when it strays.
    double lo = 0, hi = 1, s = x;
    for (int i = 0; i < 32; ++i) {
        const double err = bezier(x1, x2, s) - x;
        if (std::abs(err) < 1e-12) break;
        // The root stays between lo and hi, since x(s) too large means s is past it. A Newton step
        // that leaves these bounds, or a slope near zero, falls back to the midpoint.
        if (err > 0) hi = s; else lo = s;
        const double slope = bezierSlope(x1, x2, s);
        double next = slope > 1e-9 ? s - err / slope : (lo + hi) / 2;
        if (next <= lo || next >= hi) next = (lo + hi) / 2;
        s = next;
    }
    return bezier(y1, y2, s);
}

const CubicCurve& curveOf(Curve curve) { return kCurves[static_cast<int>(curve)]; }

double interval(Curve curve, double t, double start, double end) {
    // Both tests come before the division, so a window with start == end acts as a step and never
    // divides by zero. For t = 0.25 in 0.2 to 0.4 the curve gets 0.25.
    if (t <= start) return 0;
    if (t >= end) return 1;
    return curveOf(curve).transform(std::clamp((t - start) / (end - start), 0.0, 1.0));
}

std::uint64_t SplitMix64::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53, never 1.
double SplitMix64::nextDouble() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::array<StageParticle, kParticleCount> generateParticles(std::uint64_t seed) {
    SplitMix64 random(seed);
    std::array<StageParticle, kParticleCount> out{};
    for (int i = 0; i < kParticleCount; ++i) {
        const int tier = i % 3;
        const double depth = tier == 0 ? 0.42 : tier == 1 ? 0.72 : 1.0;
        const bool accent = tier == 0;
        double u[7];
        // Seven draws per particle in a fixed order; adding or dropping one changes the field for
        // a given seed.
        for (double& v : u) v = random.nextDouble();
        out[i] = StageParticle{0.06 + 0.88 * u[0],
                               0.06 + 0.88 * u[1],
                               (accent ? 1.4 : 1.0) + 1.5 * u[2] * depth,
                               (0.06 + 0.14 * u[3]) * depth,
                               0.006 + 0.014 * u[4],
                               0.8 + 1.4 * u[5],
                               2 * std::numbers::pi * u[6],
                               depth,
                               accent,
                               tier};
    }
    return out;
}

const std::array<StageParticle, kParticleCount>& particles() {
    static const auto field = generateParticles();
    return field;
}

SizeClass sizeClassFor(double width) {
    if (width >= 900) return SizeClass::large;
    if (width < 360) return SizeClass::compact;
    return SizeClass::medium;
}

const BrandSizes& brandSizes(SizeClass size) { return kSizes[static_cast<int>(size)]; }

double SplashMotion::interval(const QString& curve, double t, double start, double end) const {
    // Same order as Curve, since the index is cast to it. An unknown name falls through to
    // easeOut.
    static const QString names[] = {"easeOut", "easeInCubic", "easeOutCubic", "easeInOutCubic",
                                    "easeOutBack"};
    for (int i = 0; i < 5; ++i)
        if (curve == names[i]) return splash::interval(static_cast<Curve>(i), t, start, end);
    return splash::interval(Curve::easeOut, t, start, end);
}

QVariantMap SplashMotion::sizes(double width) const {
    const SizeClass size = sizeClassFor(width);
    const BrandSizes& s = brandSizes(size);
    // wide has its own limit, apart from the size class: a width of 800 is medium and wide.
    return {{"markSize", s.markSize},
            {"wordmarkFontSize", s.wordmarkFontSize},
            {"taglineFontSize", s.taglineFontSize},
            {"markGap", s.markGap},
            {"wordmarkGap", s.wordmarkGap},
            {"wingGap", s.wingGap},
            {"wingLength", s.wingLength},
            {"flareBandHeight", s.flareBandHeight},
            {"flareLift", s.flareLift},
            {"large", size == SizeClass::large},
            {"compact", size == SizeClass::compact},
            {"wide", width >= 700}};
}

QString SplashMotion::tagline(const QString& locale) const {
    const QString code = locale.left(2).toLower();
    if (code == QLatin1String("zh")) return QStringLiteral("影院级流媒体体验");
    if (code == QLatin1String("vi")) return QStringLiteral("Trải nghiệm phát trực tuyến điện ảnh");
    return QStringLiteral("Cinematic Streaming");
}

}  // namespace zelvik::app::splash
