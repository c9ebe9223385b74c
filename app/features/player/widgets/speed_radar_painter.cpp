/*
 * Draws a radar from five inputs: phase, pulse, reduced motion and two colours. Each setter goes
 * through change(), which stores the value and asks the scene for a repaint; paint() then works
 * out the whole picture anew from the stored values. No timer runs here, so the radar moves only
 * as phase and pulse are set again.
 */
#include "features/player/widgets/speed_radar_painter.hpp"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace zelvik::app {

SpeedRadarPainter::SpeedRadarPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

template <typename T>
void SpeedRadarPainter::change(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Q_EMIT inputsChanged();
    update();
}

void SpeedRadarPainter::setPhase(double v) { change(m_phase, v); }
void SpeedRadarPainter::setPulse(double v) { change(m_pulse, v); }
void SpeedRadarPainter::setReduceMotion(bool v) { change(m_reduceMotion, v); }
void SpeedRadarPainter::setRingColor(const QColor& v) { change(m_ringColor, v); }
void SpeedRadarPainter::setAccentColor(const QColor& v) { change(m_accentColor, v); }

void SpeedRadarPainter::paint(QPainter* painter) {
    ++m_paints;
    Q_EMIT painted();
    const QPointF center(width() / 2, height() / 2);
    const double radius = std::min(width(), height()) / 2 - 1;
    if (radius <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);

    QColor outer = m_ringColor;
    // Pulse 0 gives alpha 0.28 and pulse 1 gives 0.50; the clamp keeps a pulse outside that range
    // from making an invalid alpha.
    outer.setAlphaF(std::clamp(0.28 + 0.22 * m_pulse, 0.0, 1.0));
    painter->setPen(QPen(outer, 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(center, radius, radius);
    QColor inner = m_ringColor;
    inner.setAlphaF(0.18);
    painter->setPen(QPen(inner, 1.0));
    painter->drawEllipse(center, radius * kInnerRing, radius * kInnerRing);
    if (m_reduceMotion) return;

    // Angles clockwise from the top; the leading edge turns once per cycle.
    const double lead = 2 * std::numbers::pi * m_phase;
    // Phase 0.25 puts the lead 90° clockwise from the top, which is 0 here: 3 o'clock.
    const double leadDegrees = 90.0 - lead * 180.0 / std::numbers::pi;  // Qt's angles: counter-clockwise from 3 o'clock
    const double sweepDegrees = kSweepRadians * 180.0 / std::numbers::pi;
    QConicalGradient gradient(center, leadDegrees);
    QColor head = m_accentColor;
    head.setAlphaF(0.55);
    QColor tail = m_accentColor;
    tail.setAlphaF(0.0);
    gradient.setColorAt(0.0, head);
    gradient.setColorAt(sweepDegrees / 360.0, tail);
    gradient.setColorAt(1.0, tail);
    QPainterPath sweep;
    sweep.moveTo(center);
    // A positive sweep runs counter-clockwise, so the wedge trails the clockwise-moving edge. The
    // gradient turns the same way and is fully transparent at 153 / 360 = 0.425 of its circle,
    // just where the wedge ends.
    sweep.arcTo(QRectF(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius), leadDegrees, sweepDegrees);
    sweep.closeSubpath();
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawPath(sweep);

    const QPointF dot(center.x() + radius * std::sin(lead), center.y() - radius * std::cos(lead));
    painter->setBrush(m_accentColor);
    painter->drawEllipse(dot, 2.5, 2.5);
}

}  // namespace zelvik::app
