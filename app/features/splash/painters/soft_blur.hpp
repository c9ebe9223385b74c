// Gaussian blurs for QPainter, which has no mask blur of its own: what is to be blurred is
// drawn into a layer at a reduced resolution, blurred there by three box passes, and laid
// back scaled up.
#pragma once

#include <QImage>
#include <QRectF>

#include <functional>

class QPainter;

namespace zelvik::app::splash {

// A transparent layer at least `size` big whose top-left `size` is cleared, kept per thread
// and slot and reused from paint to paint (a fresh large buffer per frame costs more in page
// faults than the painting). Slot 0 is the callers'; drawBlurred uses 1 to 3.
QImage& scratchLayer(int slot, QSize size);

// Blurs an ARGB32 premultiplied image in place; outside its edges counts as transparent.
void blurImage(QImage& image, double sigma);

// Draws what `draw` paints (in `painter`'s coordinates), blurred by `sigma` logical pixels.
// `bounds` must hold everything `draw` paints; the blur spreads 3 sigma beyond it.
void drawBlurred(QPainter& painter, const QRectF& bounds, double sigma,
                 const std::function<void(QPainter&)>& draw);

}  // namespace zelvik::app::splash
