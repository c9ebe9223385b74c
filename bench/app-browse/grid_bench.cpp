// In a real window (run it under Xvfb or on a desktop): a 2,000-title browse grid scrolled from
// top to bottom, one 24-unit step per shown frame; the times between frames against the 16.7 ms
// of 60 Hz, beside the same grid of plain rectangles (the baseline) in the same run.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/models/media_item_list_model.hpp"
#include "core/theme/theme_catalog.hpp"

using namespace zelvik::app;

namespace {

// Sorted frame intervals in ms; empty when the scene did not load.
std::vector<double> scroll(MediaItemListModel& titles, bool bare) {
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral(ZELVIK_QML_DIR));
    view.rootContext()->setContextProperty(QStringLiteral("titles"), &titles);
    view.rootContext()->setContextProperty(QStringLiteral("bare"), bare);
    view.setSource(QUrl::fromLocalFile(QStringLiteral(ZELVIK_GRID_QML)));
    if (view.status() != QQuickView::Ready) return {};
    QQuickItem* grid = view.rootObject()->property("grid").value<QQuickItem*>();
    view.resize(1280, 720);
    view.show();

    QElapsedTimer clock;
    clock.start();
    std::vector<double> intervals;
    qint64 last = -1;
    QEventLoop loop;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) intervals.push_back((now - last) / 1e6);
        last = now;
        const double end = grid->property("contentHeight").toDouble() - grid->height();
        const double y = grid->property("contentY").toDouble();
        if (y < end) grid->setProperty("contentY", std::min(end, y + 24));
        else loop.quit();
        view.update();
    });
    loop.exec();
    std::sort(intervals.begin(), intervals.end());
    return intervals;
}

double at(const std::vector<double>& sorted, double q) { return sorted[static_cast<std::size_t>(q * (sorted.size() - 1))]; }

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ThemeCatalog::installFontFallbacks();
    // No poster and no placeholder service: the frames measure the grid, not the network.
    ServiceConfig config = ServiceConfig::buildDefaults();
    config.placeholderImageUrl.clear();
    TmdbConfig::configure(config);
    std::vector<MediaItem> items;
    for (int i = 0; i < 2000; ++i) {
        MediaItem item;
        item.id = i + 1;
        item.title = "Harbour Lights " + std::to_string(i + 1);
        item.releaseDate = std::to_string(1990 + i % 35) + "-05-01";
        item.voteAverage = 5.0 + (i % 50) / 10.0;
        items.push_back(std::move(item));
    }
    MediaItemListModel titles;
    titles.setItems(makeItemList(std::move(items)));

    const std::vector<double> bare = scroll(titles, true);
    const std::vector<double> cards = scroll(titles, false);
    if (bare.size() < 10 || cards.size() < 10) {
        std::fprintf(stderr, "grid.qml did not load or showed too few frames\n");
        return 1;
    }
    std::printf("2,000-title grid scrolled top to bottom, plain rectangles: %zu frames, median %.1f ms, p95 %.1f ms\n",
                bare.size(), at(bare, 0.5), at(bare, 0.95));
    std::printf("2,000-title grid scrolled top to bottom, poster cards: %zu frames, median %.1f ms, p95 %.1f ms, "
                "worst %.1f ms (budget 16.7 ms) %s\n",
                cards.size(), at(cards, 0.5), at(cards, 0.95), cards.back(), at(cards, 0.95) <= 16.7 ? "ok" : "OVER");
    return 0;
}
