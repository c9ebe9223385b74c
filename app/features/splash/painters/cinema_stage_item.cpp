/*
 * Shows the splash stage from prepainted textures. StageNode's constructor paints the requested
 * parts into images and builds their nodes; show() then only sets opacities, rectangles and
 * matrices for one moment of progress. On the item's side, a new skin, width class, part set or
 * size raises m_generation, and updatePaintNode replaces the whole node when its generation
 * differs. A progress change leaves the generation alone, so it reuses the textures.
 */
#include "features/splash/painters/cinema_stage_item.hpp"

#include <QImage>
#include <QMatrix4x4>
#include <QPainter>
#include <QQuickWindow>
#include <QSGOpacityNode>
#include <QSGSimpleRectNode>
#include <QSGSimpleTextureNode>
#include <QSGTransformNode>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "features/splash/painters/splash_motion.hpp"
#include "features/splash/painters/splash_painters.hpp"

namespace zelvik::app::splash {

namespace {

// The smooth layers (glow, cones) are painted at a quarter of the resolution, as the software
// backdrop does, and scaled up by the texture's filtering.
constexpr double kSmoothScale = 0.25;

// At least 1 x 1, since a QPainter cannot open an empty image. The fill is needed because a new
// QImage holds uninitialised pixels.
QImage canvas(QSize size) {
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The node owns its texture, so deleting the tree frees it too. The rectangle is left to the
// caller; without one nothing shows.
QSGSimpleTextureNode* textureNode(QQuickWindow* window, const QImage& image) {
    auto* node = new QSGSimpleTextureNode;
    node->setTexture(window->createTextureFromImage(image));
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    return node;
}

QSGOpacityNode* opacityOver(QSGNode* child) {
    auto* node = new QSGOpacityNode;
    node->appendChildNode(child);
    return node;
}

// Everything painted once for one size, skin and width class, and the nodes moved per frame.
class StageNode : public QSGNode {
public:
    // size and wide stay fixed for the node's life. A part that is not requested leaves its
    // pointers null, which is how show() knows to skip it.
    StageNode(QQuickWindow* window, QSizeF size, bool wide, CinemaStageBackdrop::Parts parts, const SplashColors& c)
        : size(size), wide(wide) {
        if (parts & CinemaStageBackdrop::Lights) makeLights(window, c);
        if (parts & CinemaStageBackdrop::Details) makeDetails(window, c);
    }

    void makeLights(QQuickWindow* window, const SplashColors& c) {
        const double w = size.width(), h = size.height();

        appendChildNode(new QSGSimpleRectNode(QRectF(0, 0, w, h), c.backgroundDeep));

        // The glow at full strength; each frame sets how much of it shows.
        {
            // Rounded up so that the last partial pixel is kept: a width of 1921 gives 480.25,
            // hence 481 pixels.
            const QSize scaled(int(std::ceil(w * kSmoothScale)), int(std::ceil(h * kSmoothScale)));
            QImage image = canvas(scaled);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(kSmoothScale, kSmoothScale);
            paintStageGlow(p, size, wide, 1, c);
            p.end();
            auto* node = textureNode(window, image);
            // The rectangle comes from the rounded image, not from w, so the enlargement is
            // exactly four: 481 pixels cover 1924 units. The item's clip cuts the excess.
            node->setRect(0, 0, scaled.width() / kSmoothScale, scaled.height() / kSmoothScale);
            glow = opacityOver(node);
            appendChildNode(glow);
        }

        // Each cone at rest, over enough of its surroundings that its swing never turns a bare
        // edge into view; each frame turns it about its origin.
        cones = new QSGOpacityNode;
        // For a 1920 x 1080 stage the margin is 1152, so each cone is painted over 4224 x 3384
        // units, about 1056 x 846 pixels at the reduced scale.
        const double margin = 0.6 * std::max(w, h);
        const QRectF around(-margin, -margin, w + 2 * margin, h + 2 * margin);
        for (int side = 0; side < 2; ++side) {
            const QSize scaled(int(std::ceil(around.width() * kSmoothScale)), int(std::ceil(around.height() * kSmoothScale)));
            QImage image = canvas(scaled);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(kSmoothScale, kSmoothScale);
            // Moves the corner of the enlarged area, which has negative coordinates, onto the
            // image's first pixel.
            p.translate(-around.topLeft());
            // Full strength and no swing. Each side has its own texture because the two cones turn
            // in opposite directions.
            paintStageCones(p, size, wide, 1, 0, side == 0 ? ConeSides::left : ConeSides::right, around, c);
            p.end();
            auto* node = textureNode(window, image);
            node->setRect(QRectF(around.topLeft(), QSizeF(scaled) / kSmoothScale));
            coneTurns[side] = new QSGTransformNode;
            coneTurns[side]->appendChildNode(node);
            cones->appendChildNode(coneTurns[side]);
        }
        appendChildNode(cones);
    }

    void makeDetails(QQuickWindow* window, const SplashColors& c) {
        const double w = size.width();
        // Unlike the lights, the details are sharp, so they are painted in device pixels.
        const double dpr = std::max(1.0, window->effectiveDevicePixelRatio());
        // dots keeps the order of particles(), and showDetails pairs the two by index.
        for (const StageParticle& s : particles()) {
            const double reach = particleReach(s);
            QImage image = canvas(QSize(int(std::ceil(2 * reach * dpr)), int(std::ceil(2 * reach * dpr))));
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            drawStageParticle(p, QPointF(reach, reach), s, 1, c);
            p.end();
            auto* node = textureNode(window, image);
            dots.push_back({opacityOver(node), node, reach});
            appendChildNode(dots.back().opacity);
        }

        // Appended after the particles, so the bars cover them, and before the marks, which lie on
        // top. The rectangles stay empty until show() sets them.
        barTop = new QSGSimpleRectNode(QRectF(), letterboxFill(c));
        barBottom = new QSGSimpleRectNode(QRectF(), letterboxFill(c));
        appendChildNode(barTop);
        appendChildNode(barBottom);
        barMarks = new QSGOpacityNode;
        {
            // One strip, a pixel high, serves both edges and is stretched to the stage's width.
            QImage line = canvas(QSize(512, 1));
            QPainter p(&line);
            p.fillRect(QRectF(0, 0, 512, 1), letterboxEdge(512, 1, c));
            p.end();
            edges[0] = textureNode(window, line);
            edges[1] = textureNode(window, line);
            barMarks->appendChildNode(edges[0]);
            barMarks->appendChildNode(edges[1]);
        }
        holes = new QSGOpacityNode;
        {
            const double pitch = holePitch(wide);
            holeWidth = 0.32 * pitch;
            // Holes are painted once at this height and scaled to the frame's hole height when
            // placed.
            const double tallest = 5.5;
            QImage hole = canvas(QSize(int(std::ceil(holeWidth * dpr)), int(std::ceil(tallest * dpr))));
            QPainter p(&hole);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            p.setPen(Qt::NoPen);
            QColor fill = c.textPrimary;
            // The faintness is baked into the texture, so the holes node only has to switch
            // between 0 and 1.
            fill.setAlphaF(0.085f);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(0, 0, holeWidth, tallest), 1.2, 1.2);
            p.end();
            // Enough for the loop in showDetails, which steps from one pitch before the left edge
            // to one past the right. With w 1920 and a pitch of 40 this gives 52 per bar, while an
            // unshifted row uses 50.
            const int perBar = int((w + 2 * pitch) / pitch) + 2;
            for (int i = 0; i < 2 * perBar; ++i) {
                holeNodes.push_back(textureNode(window, hole));
                holes->appendChildNode(holeNodes.back());
            }
        }
        // Edges and holes share barMarks, so one opacity fades both while the bars stay solid.
        barMarks->appendChildNode(holes);
        appendChildNode(barMarks);
    }

    void show(double t) {
        const StageFrame f = stageFrameAt(size, t, wide);
        if (glow) showLights(f);
        if (barTop) showDetails(f, t);
    }

    void showLights(const StageFrame& f) {
        glow->setOpacity(f.glow);
        cones->setOpacity(f.cones);
        for (int side = 0; side < 2; ++side) {
            const QPointF origin = coneOrigin(size, side == 0);
            QMatrix4x4 turn;
            // Matrix calls apply to a point in reverse order: the origin is moved to zero, the
            // cone is turned, and the origin is moved back. The swing is in radians and rotate()
            // takes degrees, so 0.1 becomes about 5.7; the right cone gets the opposite sign.
            turn.translate(float(origin.x()), float(origin.y()));
            turn.rotate(float((side == 0 ? f.swing : -f.swing) * 180 / std::numbers::pi), 0, 0, 1);
            turn.translate(float(-origin.x()), float(-origin.y()));
            coneTurns[side]->setMatrix(turn);
        }
    }

    void showDetails(const StageFrame& f, double t) {
        const double w = size.width(), h = size.height();
        for (std::size_t i = 0; i < dots.size(); ++i) {
            const StageParticle& s = particles()[i];
            const QPointF centre = particleCentre(s, t, size);
            // At 0.005 or less the dot's opacity is set to 0, and the scene graph then skips its
            // texture.
            dots[i].opacity->setOpacity(f.particles > 0.005 ? particleAlpha(s, t, size, f) : 0);
            dots[i].texture->setRect(QRectF(centre - QPointF(dots[i].reach, dots[i].reach),
                                            QSizeF(2 * dots[i].reach, 2 * dots[i].reach)));
        }
        // Bars of half a pixel or less are dropped by giving them empty rectangles.
        const bool bars = f.bar > 0.5;
        barTop->setRect(bars ? QRectF(0, 0, w, f.bar) : QRectF());
        barBottom->setRect(bars ? QRectF(0, h - f.bar, w, f.bar) : QRectF());
        barMarks->setOpacity(bars ? f.barFade : 0);
        edges[0]->setRect(0, f.bar - 1, w, 1);
        edges[1]->setRect(0, h - f.bar, w, 1);
        holes->setOpacity(f.holes ? 1 : 0);
        // Hole rectangles may be left from an earlier frame here, which does not show because
        // their node's opacity is 0.
        if (!f.holes) return;
        const double pitch = holePitch(wide);
        std::size_t next = 0;
        // Each step takes two nodes, one per bar, so the guard asks for a free pair.
        for (double x = f.holeShift - pitch; x < w + pitch && next + 1 < holeNodes.size(); x += pitch) {
            // The hole sits slightly towards the stage's outer edge. With a bar of 40 and a hole
            // of 5, 15.75 units lie outside it and 19.25 inside; the bottom bar uses 0.55 to
            // mirror this.
            holeNodes[next++]->setRect(x, 0.45 * (f.bar - f.hole), holeWidth, f.hole);
            // The x position is mirrored too, so the bottom row runs against the top one as
            // holeShift changes.
            holeNodes[next++]->setRect(w - x - holeWidth, (h - f.bar) + 0.55 * (f.bar - f.hole), holeWidth, f.hole);
        }
        // Nodes this frame did not need are emptied, or they would keep showing at their previous
        // places.
        for (; next < holeNodes.size(); ++next) holeNodes[next]->setRect(QRectF());
    }

    // Set by updatePaintNode after construction; -1 differs from the item's first generation, 0.
    int generation = -1;
    const QSizeF size;
    const bool wide;

private:
    // The pointers here and below are borrowed: the node tree owns its children and deletes them
    // with this node.
    struct Dot {
        QSGOpacityNode* opacity;
        QSGSimpleTextureNode* texture;
        double reach;
    };
    QSGOpacityNode* glow = nullptr;
    QSGOpacityNode* cones = nullptr;
    QSGTransformNode* coneTurns[2] = {nullptr, nullptr};
    std::vector<Dot> dots;
    QSGSimpleRectNode* barTop = nullptr;
    QSGSimpleRectNode* barBottom = nullptr;
    QSGOpacityNode* barMarks = nullptr;
    QSGSimpleTextureNode* edges[2] = {nullptr, nullptr};
    QSGOpacityNode* holes = nullptr;
    std::vector<QSGSimpleTextureNode*> holeNodes;
    double holeWidth = 0;
};

}  // namespace

CinemaStageBackdrop::CinemaStageBackdrop(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents);
    // The cones reach past the stage's edges.
    setClip(true);
}

// A change of what the layers show: they are painted again at the next sync.
template <typename T>
bool CinemaStageBackdrop::restage(T& field, const T& value) {
    // An equal value must stop here, or assigning the same skin again would repaint every texture.
    // The result tells the setter whether to emit its signal.
    if (value == field) return false;
    field = value;
    ++m_generation;
    update();
    return true;
}

void CinemaStageBackdrop::setProgress(double value) {
    if (value == m_progress) return;
    m_progress = value;
    Q_EMIT progressChanged();
    update();
}

void CinemaStageBackdrop::setSkin(const QVariantMap& value) {
    if (restage(m_skin, value)) Q_EMIT skinChanged();
}

void CinemaStageBackdrop::setWide(bool value) {
    if (restage(m_wide, value)) Q_EMIT wideChanged();
}

void CinemaStageBackdrop::setParts(Parts value) {
    if (restage(m_parts, value)) Q_EMIT partsChanged();
}

void CinemaStageBackdrop::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone keeps the textures, since they depend only on the size.
    if (newGeometry.size() != oldGeometry.size()) {
        ++m_generation;
        update();
    }
}

QSGNode* CinemaStageBackdrop::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<StageNode*>(old);
    if (width() <= 0 || height() <= 0) {
        // Returning null drops the node from the tree; once the item has a size again, old is null
        // and a new node is built.
        delete node;
        return nullptr;
    }
    // The scene graph's sync: the UI thread waits, so the item's state is read as it stands.
    if (!node || node->generation != m_generation) {
        delete node;
        node = new StageNode(window(), size(), m_wide, m_parts, SplashColors::fromSkin(m_skin));
        node->generation = m_generation;
        ++m_layerPaints;
        // Queued because this can run on the render thread; the signal is then emitted on the
        // item's own thread.
        QMetaObject::invokeMethod(this, &CinemaStageBackdrop::layerPaintsChanged, Qt::QueuedConnection);
    }
    // Also needed right after a rebuild, since new dots, bars and holes have no rectangles yet.
    node->show(m_progress);
    return node;
}

}  // namespace zelvik::app::splash
