// The splash's stage as a scene-graph item: its layers are painted once per size, not per frame,
// and what it shows is the software backdrop's picture.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <functional>

#include "core/theme/theme_catalog.hpp"
#include "features/splash/painters/cinema_stage_item.hpp"
#include "features/splash/painters/splash_painters.hpp"

using namespace zelvik::app::splash;

namespace {

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Stage {
    QQuickWindow window;
    CinemaStageBackdrop* backdrop = new CinemaStageBackdrop(window.contentItem());
    int swaps = 0;

    explicit Stage(QSize size) {
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { ++swaps; });
        window.resize(size);
        backdrop->setSize(QSizeF(size));
        backdrop->setSkin(zelvik::app::ThemeCatalog().skin(0, true));
        window.show();
    }
    // Shows the stage at t and waits for that frame to be on screen.
    bool showAt(double t) {
        const int before = swaps;
        backdrop->setProgress(t);
        return waitFor([&] { return swaps > before; });
    }
};

// The mean distance of two pictures' channels, 0..255.
double distance(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

}  // namespace

TEST(SplashStage, PaintsItsLayersOncePerSizeNotPerFrame) {
    Stage stage(QSize(640, 360));
    ASSERT_TRUE(waitFor([&] { return stage.window.isExposed() && stage.swaps > 0; }));
    for (int i = 1; i <= 30; ++i) ASSERT_TRUE(stage.showAt(i / 30.0)) << i;
    EXPECT_EQ(stage.backdrop->layerPaints(), 1);

    const int before = stage.swaps;
    stage.window.resize(800, 450);
    stage.backdrop->setSize(QSizeF(800, 450));
    ASSERT_TRUE(waitFor([&] { return stage.swaps > before; }));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(stage.showAt(i / 10.0)) << i;
    EXPECT_EQ(stage.backdrop->layerPaints(), 2);
}

TEST(SplashStage, ShowsWhatTheSoftwareBackdropPaints) {
    const QSize size(640, 360);
    Stage stage(size);
    const SplashColors colors = SplashColors::fromSkin(zelvik::app::ThemeCatalog().skin(0, true));
    // The cones swinging in with the glow rising, then the particles and bars at their fullest.
    for (double t : {0.1, 0.3, 0.5}) {
        ASSERT_TRUE(stage.showAt(t));
        const QImage shown = stage.window.grabWindow();
        ASSERT_EQ(shown.size(), size);
        QImage painted(size, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&painted);
        paintCinemaStageBackdrop(p, QSizeF(size), t, true, colors);
        p.end();
        // The same picture, up to the smooth layers' filtering and the cones' edges.
        EXPECT_LT(distance(shown, painted), 1.5) << t;
        // And not merely the background: the stage is lit at its centre.
        const QRgb centre = shown.pixel(320, 166);
        EXPECT_NE(QColor(centre).rgb(), colors.backgroundDeep.rgb()) << t;
    }
}
