/*
 * Draws text as a blurred glow: any property change schedules a repaint, and paint() hands
 * drawBlurred a callback that draws the glyphs into its layer.
 */
#include "features/splash/painters/glyph_glow.hpp"

#include <QFont>
#include <QPainter>

#include "features/splash/painters/soft_blur.hpp"

namespace zelvik::app::splash {

GlyphGlow::GlyphGlow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &GlyphGlow::changed, this, [this] { update(); });
}

void GlyphGlow::paint(QPainter* painter) {
    if (m_sigma <= 0 || m_text.isEmpty() || m_color.alpha() == 0) return;
    QFont font(m_family);
    // Qt rejects a pixel size of 0 and weights outside 1 to 1000.
    font.setPixelSize(std::max(1, qRound(m_pixelSize)));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(m_weight, 1, 1000)));
    font.setLetterSpacing(QFont::AbsoluteSpacing, m_letterSpacing);
    const double pad = padding();
    // drawBlurred widens these bounds by three sigma, which is the padding again, so the blur
    // fills the item: with sigma 4, a width of 124 leaves 100 for the glyphs.
    const QRectF glyphs(pad, pad, std::max(1.0, width() - 2 * pad), std::max(1.0, height() - 2 * pad));
    drawBlurred(*painter, glyphs, m_sigma, [&](QPainter& layer) {
        layer.setFont(font);
        layer.setPen(m_color);
        layer.drawText(QPointF(pad, pad + m_baseline), m_text);
    });
}

}  // namespace zelvik::app::splash
