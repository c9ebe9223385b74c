// The speed radar of the fastest-stream dialog's header: an outer ring, an inner ring at 0.68 of
// the radius, and a 153° sweep with a dot at its leading edge turning once per ambient cycle. The
// sweep and dot are left out under reduced motion. Repaints only when an input changes.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class SpeedRadarPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY inputsChanged)
    Q_PROPERTY(double pulse READ pulse WRITE setPulse NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
    Q_PROPERTY(QColor ringColor READ ringColor WRITE setRingColor NOTIFY inputsChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY inputsChanged)
    Q_PROPERTY(int paintCount READ paintCount NOTIFY painted)

public:
    static constexpr double kSweepRadians = 2.670353755551324;  // 153°
    static constexpr double kInnerRing = 0.68;

    explicit SpeedRadarPainter(QQuickItem* parent = nullptr);

    double phase() const { return m_phase; }
    double pulse() const { return m_pulse; }
    bool reduceMotion() const { return m_reduceMotion; }
    QColor ringColor() const { return m_ringColor; }
    QColor accentColor() const { return m_accentColor; }
    void setPhase(double v);
    void setPulse(double v);
    void setReduceMotion(bool v);
    void setRingColor(const QColor& v);
    void setAccentColor(const QColor& v);
    // How often paint ran; tests see that unchanged inputs cost no repaint.
    int paintCount() const { return m_paints; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void inputsChanged();
    void painted();

private:
    template <typename T>
    void change(T& field, const T& value);

    double m_phase = 0;
    double m_pulse = 0;
    bool m_reduceMotion = false;
    QColor m_ringColor{Qt::white};
    QColor m_accentColor{Qt::red};
    int m_paints = 0;
};

}  // namespace zelvik::app
