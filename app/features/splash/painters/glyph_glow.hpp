// A soft glow of text: the glyphs in one colour, blurred. The splash's letters pulse their glow
// every frame, which a shader-generated blur would recompile for each new radius.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app::splash {

class GlyphGlow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The text as a Text item lays it out; the glow item is `padding` larger on every side.
    Q_PROPERTY(QString text MEMBER m_text NOTIFY changed)
    Q_PROPERTY(QString fontFamily MEMBER m_family NOTIFY changed)
    Q_PROPERTY(double pixelSize MEMBER m_pixelSize NOTIFY changed)
    Q_PROPERTY(int fontWeight MEMBER m_weight NOTIFY changed)
    Q_PROPERTY(double letterSpacing MEMBER m_letterSpacing NOTIFY changed)
    Q_PROPERTY(double glyphBaseline MEMBER m_baseline NOTIFY changed)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY changed)
    // The Gaussian's sigma in logical pixels; nothing is drawn at 0.
    Q_PROPERTY(double sigma MEMBER m_sigma NOTIFY changed)
    Q_PROPERTY(double padding READ padding NOTIFY changed)

public:
    explicit GlyphGlow(QQuickItem* parent = nullptr);
    double padding() const { return 3 * m_sigma; }
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QString m_text, m_family;
    double m_pixelSize = 12, m_letterSpacing = 0, m_baseline = 0, m_sigma = 0;
    int m_weight = 400;
    QColor m_color;
};

}  // namespace zelvik::app::splash
