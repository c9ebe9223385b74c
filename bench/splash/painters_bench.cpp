// Paint time of each splash painter at 1920x1080 over the 2400 ms run (t = 0 to 1 in 100
// steps, best of 3 per t), next to a bare fill of the same canvas, against a 16.7 ms frame.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/theme/theme_catalog.hpp"
#include "features/splash/painters/splash_painters.hpp"

using namespace zelvik::app::splash;

namespace {

// Times are in milliseconds; worstT is the t in 0..1 at which the worst time occurred.
struct Figures {
    double median, p95, worst, worstT;
};

// Paints into an off-screen image of the canvas size, so no window or buffer swap enters the
// figures. The result summarises 101 samples, since both t = 0 and t = 1 are measured.
Figures measure(QSize canvas, const std::function<void(QPainter&, double)>& paint) {
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    std::vector<std::pair<double, double>> times;  // (ms, t)
    for (int step = 0; step <= 100; ++step) {
        const double t = step / 100.0;
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            // Clearing happens before the clock starts, so each round paints on an empty canvas
            // and the clearing isn't counted.
            image.fill(Qt::transparent);
            const auto start = std::chrono::steady_clock::now();
            {
                // The inner scope ends the painter before the clock is read, so its setup and
                // teardown are part of the measured time.
                QPainter p(&image);
                paint(p, t);
            }
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        times.emplace_back(best, t);
    }
    std::vector<double> ms;
    for (auto& [m, t] : times) ms.push_back(m);
    std::sort(ms.begin(), ms.end());
    // Pairs compare by time first, then by t, so equal worst times report the later t.
    const auto worst = *std::max_element(times.begin(), times.end());
    // With 101 sorted samples the median is index 50 and p95 is index 0.95 * 100 = 95.
    return {ms[ms.size() / 2], ms[static_cast<std::size_t>(0.95 * (ms.size() - 1))], worst.first, worst.second};
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const double budget = 1000.0 / 60;
    for (bool dark : {true, false}) {
        const SplashColors colors = SplashColors::fromSkin(zelvik::app::ThemeCatalog().skin(0, dark));
        const double m = 102;  // the large mark
        struct Row {
            const char* name;
            QSize canvas;
            std::function<void(QPainter&, double)> paint;
        };
        // The lambdas capture colors and m by reference, so the rows must not outlive this pass of
        // the loop. The triangle's side is 3.4 * 102 = 346.8, hence its 347-pixel canvas.
        const Row rows[] = {
            {"bare fill (baseline)", QSize(1920, 1080),
             [&](QPainter& p, double) { p.fillRect(QRect(0, 0, 1920, 1080), colors.backgroundDeep); }},
            {"stage backdrop", QSize(1920, 1080),
             [&](QPainter& p, double t) { paintCinemaStageBackdrop(p, QSizeF(1920, 1080), t, true, colors); }},
            {"triangle energy", QSize(347, 347),
             [&](QPainter& p, double t) { paintTriangleEnergy(p, QSizeF(3.4 * m, 3.4 * m), t, m, colors); }},
            {"anamorphic flare", QSize(1920, 160),
             [&](QPainter& p, double t) { paintAnamorphicFlare(p, QSizeF(1920, 160), t, colors); }},
        };
        std::printf("%s skin, 1920x1080, budget %.1f ms per frame\n", dark ? "dark" : "light", budget);
        std::printf("  %-22s %10s %10s %10s %8s %s\n", "painter", "median ms", "p95 ms", "worst ms", "worst t", "");
        for (const Row& r : rows) {
            const Figures f = measure(r.canvas, r.paint);
            // The verdict rests on the worst step, not the median, and doesn't affect the exit
            // code.
            std::printf("  %-22s %10.2f %10.2f %10.2f %8.2f %s\n", r.name, f.median, f.p95, f.worst, f.worstT,
                        f.worst <= budget ? "within budget" : "OVER BUDGET");
        }
    }
    return 0;
}
