// The animated splash's three painters: the cinema stage behind the brand, the play triangle
// traced around the mark with its shockwave rings, and the anamorphic lens flare. Each paints
// from its inputs alone (progress t over the 2400 ms run, the skin, its size) and skips every
// element whose value lies under its threshold.
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace zelvik::app::splash {

// The skin's colours the painters read.
struct SplashColors {
    bool dark = true;
    QColor backgroundDeep, surfaceRaised, accent, accentDeep, accentBright, onAccent, success,
        textPrimary;

    static SplashColors fromSkin(const QVariantMap& skin);
    // White on a dark skin, the on-accent colour on a light one.
    QColor hot() const { return dark ? QColor(Qt::white) : onAccent; }
};

struct StageParticle;
// Where a particle of the backdrop stands at t on a canvas of `size`: swaying, held 2 % in
// from either side, climbing and re-entering at the bottom.
QPointF particleCentre(const StageParticle& particle, double t, QSizeF size);

// The backdrop in software, whole, at t.
void paintCinemaStageBackdrop(QPainter& painter, QSizeF size, double t, bool wide, const SplashColors& colors);

// The backdrop's layers, for those who compose it themselves (the splash item keeps each layer
// painted once and only moves and fades it from frame to frame). What changes with t:
struct StageFrame {
    double glow = 0;       // the glow's strength: its colours' alpha scale
    double cones = 0;      // the spotlight cones' strength, likewise
    double swing = 0;      // the cones' swing about their origins, in radians (the left one's way)
    double particles = 0;  // the particles' visibility
    double boost = 0;      // their extra brightness near the stage
    double bar = 0;        // the letterbox bars' height
    double barFade = 0;    // the bars' edge lines' and sprocket holes' strength
    bool holes = false;    // the sprocket holes shown (the bars are tall enough)
    double hole = 0;       // their height
    double holeShift = 0;  // their run along the bars
};
StageFrame stageFrameAt(QSizeF size, double t, bool wide);

QPointF stageCentre(QSizeF size);
// Where the left or right cone swings from (above the canvas).
QPointF coneOrigin(QSizeF size, bool left);
void paintStageGlow(QPainter& painter, QSizeF size, bool wide, double glow, const SplashColors& colors);
enum class ConeSides { left, right, both };
// The cones blurred within `bounds` (what lies outside is cut before the blur).
void paintStageCones(QPainter& painter, QSizeF size, bool wide, double cones, double swing, ConeSides sides,
                     const QRectF& bounds, const SplashColors& colors);
double particleAlpha(const StageParticle& particle, double t, QSizeF size, const StageFrame& frame);
void drawStageParticle(QPainter& painter, QPointF centre, const StageParticle& particle, double alpha,
                       const SplashColors& colors);
// How far a particle's paint reaches from its centre.
double particleReach(const StageParticle& particle);
QColor letterboxFill(const SplashColors& colors);
QLinearGradient letterboxEdge(double width, double fade, const SplashColors& colors);
double holePitch(bool wide);
void paintTriangleEnergy(QPainter& painter, QSizeF size, double t, double markSize, const SplashColors& colors);
void paintAnamorphicFlare(QPainter& painter, QSizeF size, double t, const SplashColors& colors);
// Whether the painter draws anything at t: outside that span its item is hidden and not painted.
bool triangleEnergyShows(double t);
bool anamorphicFlareShows(double t);

// What the painters share as items: the progress and the skin, repainting when either changes
// while the painter draws something; otherwise the item is hidden, so that no empty canvas is
// painted, uploaded and blended every frame.
class SplashPainterItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QVariantMap skin READ skin WRITE setSkin NOTIFY skinChanged)

public:
    explicit SplashPainterItem(QQuickItem* parent = nullptr);
    double progress() const { return m_progress; }
    void setProgress(double value);
    const QVariantMap& skin() const { return m_skin; }
    void setSkin(const QVariantMap& value);

Q_SIGNALS:
    void progressChanged();
    void skinChanged();

protected:
    virtual bool showsAt(double t) const = 0;
    // Shown or hidden for the current progress; called by the painters' constructors too.
    void showOrHide() { setVisible(showsAt(m_progress)); }

    double m_progress = 0;
    QVariantMap m_skin;
    SplashColors m_colors;
};

class TriangleEnergyPainter : public SplashPainterItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double markSize READ markSize WRITE setMarkSize NOTIFY markSizeChanged)

public:
    explicit TriangleEnergyPainter(QQuickItem* parent = nullptr);
    double markSize() const { return m_markSize; }
    void setMarkSize(double value);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void markSizeChanged();

protected:
    bool showsAt(double t) const override { return triangleEnergyShows(t); }

private:
    double m_markSize = 102;
};

class AnamorphicFlarePainter : public SplashPainterItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AnamorphicFlarePainter(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

protected:
    bool showsAt(double t) const override { return anamorphicFlareShows(t); }
};

}  // namespace zelvik::app::splash
