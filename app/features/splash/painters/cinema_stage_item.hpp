// The splash's cinema stage as a scene-graph item: its glow, cones, particles and letterbox
// parts are painted once per size and skin into textures, and each frame only moves, turns and
// fades them. Painting the whole 1080p backdrop in software every frame held the render thread
// for about a frame's budget on its own. The smooth parts (the fill, the glow and the cones) and
// the sharp ones (the particles and the letterbox) can be shown by two items, so that the smooth
// ones can be drawn as one layer at a reduced resolution.
#pragma once

#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app::splash {

class CinemaStageBackdrop : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QVariantMap skin READ skin WRITE setSkin NOTIFY skinChanged)
    Q_PROPERTY(bool wide READ wide WRITE setWide NOTIFY wideChanged)
    Q_PROPERTY(Parts parts READ parts WRITE setParts NOTIFY partsChanged)
    // How many times the layers were painted: once per size, skin and width class.
    Q_PROPERTY(int layerPaints READ layerPaints NOTIFY layerPaintsChanged)

public:
    enum Part { Lights = 1, Details = 2 };
    Q_DECLARE_FLAGS(Parts, Part)
    Q_FLAG(Parts)

    explicit CinemaStageBackdrop(QQuickItem* parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double value);
    const QVariantMap& skin() const { return m_skin; }
    void setSkin(const QVariantMap& value);
    bool wide() const { return m_wide; }
    void setWide(bool value);
    Parts parts() const { return m_parts; }
    void setParts(Parts value);
    int layerPaints() const { return m_layerPaints; }

Q_SIGNALS:
    void progressChanged();
    void skinChanged();
    void wideChanged();
    void partsChanged();
    void layerPaintsChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    template <typename T>
    bool restage(T& field, const T& value);

    double m_progress = 0;
    QVariantMap m_skin;
    bool m_wide = true;
    Parts m_parts = Parts(Lights | Details);
    // Bumped whenever the layers must be painted again.
    int m_generation = 0;
    int m_layerPaints = 0;
};

}  // namespace zelvik::app::splash
