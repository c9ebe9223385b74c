// The animated splash's three painters: the cinema stage behind the brand, the play triangle
// traced around the mark with its shockwave rings, and the anamorphic lens flare. Each paints
// from its inputs alone (progress t over the 2400 ms run, the skin, its size) and skips every
// element whose value lies under its threshold.
#pragma once

#include <QColor>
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

void paintCinemaStageBackdrop(QPainter& painter, QSizeF size, double t, bool wide, const SplashColors& colors);
void paintTriangleEnergy(QPainter& painter, QSizeF size, double t, double markSize, const SplashColors& colors);
void paintAnamorphicFlare(QPainter& painter, QSizeF size, double t, const SplashColors& colors);

// What the painters share as items: the progress and the skin, repainting when either changes.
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
    double m_progress = 0;
    QVariantMap m_skin;
    SplashColors m_colors;
};

class CinemaStageBackdropPainter : public SplashPainterItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool wide READ wide WRITE setWide NOTIFY wideChanged)

public:
    explicit CinemaStageBackdropPainter(QQuickItem* parent = nullptr);
    bool wide() const { return m_wide; }
    void setWide(bool value);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void wideChanged();

private:
    bool m_wide = true;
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

private:
    double m_markSize = 102;
};

class AnamorphicFlarePainter : public SplashPainterItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AnamorphicFlarePainter(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

}  // namespace zelvik::app::splash
