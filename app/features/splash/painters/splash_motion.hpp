// The splash's timing: the five easing curves, `interval` that maps the run's progress t into
// an element's window, the particle field of the backdrop and the brand block's size classes.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <cstdint>

namespace zelvik::app::splash {

enum class Curve { easeOut, easeInCubic, easeOutCubic, easeInOutCubic, easeOutBack };

// A cubic Bézier easing from (0, 0) to (1, 1) through two inner control points, evaluated
// as y for x.
struct CubicCurve {
    double x1, y1, x2, y2;
    double transform(double x) const;
};

const CubicCurve& curveOf(Curve curve);

// 0 at or below `start`, 1 at or above `end`, otherwise the curve at the window's fraction.
double interval(Curve curve, double t, double start, double end);

// SplitMix64: the particle field's generator, uniform doubles in [0, 1).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double nextDouble();

private:
    std::uint64_t state_;
};

struct StageParticle {
    double x, y, radius, rise, swayAmplitude, swayFrequency, phase, depth;
    bool accent;
    int tier;
};

inline constexpr std::uint64_t kParticleSeed = 20261118;
inline constexpr int kParticleCount = 32;

std::array<StageParticle, kParticleCount> generateParticles(std::uint64_t seed = kParticleSeed);
// The process-wide field, made on first use.
const std::array<StageParticle, kParticleCount>& particles();

enum class SizeClass { compact, medium, large };
SizeClass sizeClassFor(double width);

struct BrandSizes {
    double markSize, wordmarkFontSize, taglineFontSize, markGap, wordmarkGap, wingGap, wingLength,
        flareBandHeight, flareLift;
};
const BrandSizes& brandSizes(SizeClass size);

// QML's view: SplashMotion.interval("easeOutCubic", t, 0.4, 0.58) and friends.
class SplashMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE double interval(const QString& curve, double t, double start, double end) const;
    // markSize, wordmarkFontSize, taglineFontSize, markGap, wordmarkGap, wingGap, wingLength,
    // flareBandHeight, flareLift, large, compact and wide for a screen `width` wide.
    Q_INVOKABLE QVariantMap sizes(double width) const;
    // "Cinematic Streaming" in the language of `locale`.
    Q_INVOKABLE QString tagline(const QString& locale) const;
};

}  // namespace zelvik::app::splash
