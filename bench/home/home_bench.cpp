// In a real window (run it under Xvfb): the classic home started from a cached snapshot of ten
// rows of 20 titles and a history of 500, against a bare ListView page of the same cards. For
// each: the first frame, the moment every poster in view has loaded, and the frame times over one
// scripted scroll (down the page, then along every row to its end). Both pages are measured after
// a first scene that loads the App module and draws one card, as the shell has done in the app
// before the home shows; that one-time start-up is printed on its own.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "frame_log.hpp"

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/theme/theme_catalog.hpp"
#include "features/home/providers/home_screen_model.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;

namespace {

// Builds count titles with consecutive ids, so 500 from 50000 end at 50499. The id is also part of
// both image paths, which makes every title load pictures of its own.
std::vector<MediaItem> titles(int first, int count, const char* mediaType) {
    std::vector<MediaItem> out;
    for (int i = 0; i < count; ++i) {
        MediaItem m;
        m.id = first + i;
        m.mediaType = mediaType;
        m.title = "Title " + std::to_string(first + i);
        m.posterPath = "/poster-" + std::to_string(first + i) + ".png";
        m.backdropPath = "/backdrop-" + std::to_string(first + i) + ".png";
        m.voteAverage = 7.1;
        m.releaseDate = "2021-03-04";
        out.push_back(m);
    }
    return out;
}

// Both single times are in milliseconds on the frame log's clock, which is set up before the page
// is loaded, so they include loading the QML. firstFrameMs is -1 if nothing was drawn in time.
struct Figures {
    double firstFrameMs = 0;
    double postersMs = 0;
    zelvik::bench::FrameTimes scroll;
};

// Whether every image of the items in view has settled (loaded or failed).
bool imagesInViewSettled(QQuickItem* item, const QRectF& window) {
    // A hidden item ends its branch as settled, unless it is an image. Hidden images go on to the
    // next test, which looks at the parent's visibility instead, so a picture kept hidden while it
    // loads is still waited for.
    if (!item->isVisible() && !item->inherits("QQuickImage")) return true;
    if (item->inherits("QQuickImage") && item->parentItem() && item->parentItem()->isVisible()) {
        // Scene coordinates take scrolling into account, so a poster outside the window does not
        // hold up the result.
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // In QML's Image, status 1 is Ready and 3 is Error. Null (0) and Loading (2) count as
        // unsettled, but only for an image that has a source, since one without a source would
        // never finish.
        const int status = item->property("status").toInt();
        if (!item->property("source").toUrl().isEmpty() && r.intersects(window) && status != 1 && status != 3)
            return false;
    }
    for (QQuickItem* child : item->childItems())
        if (!imagesInViewSettled(child, window)) return false;
    return true;
}

// The time to load the App module and show one frame of a single card, in ms.
double warmUp(const QString& folder) {
    const QString qml = folder + QStringLiteral("/warm_up.qml");
    QFile file(qml);
    // A time of -1 means the scene could not be written.
    if (!file.open(QIODevice::WriteOnly)) return -1;
    file.write("import QtQuick\nimport App\nItem { width: 1280; height: 720; TvMovieCard { item: ({ id: 1, title: \"Warm\" }) } }\n");
    // Closing flushes the text to disk, which must happen before the engine reads the file.
    file.close();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral(ZELVIK_QML_DIR));
    // Created before setSource, so that the time returned covers loading the module as well as
    // drawing.
    zelvik::bench::FrameLog frames(view);
    view.setSource(QUrl::fromLocalFile(qml));
    view.resize(1280, 720);
    view.show();
    zelvik::bench::waitUntil([&] { return frames.count() > 0; }, 10000);
    return frames.now() / 1e6;
}

// Gives each page a fresh view and engine, so nothing in one scene carries over to the other. The
// prepare callback supplies what differs: an engine property for the home, initial properties for
// the baseline.
Figures measure(const QString& qml, const std::function<void(QQuickView&)>& prepare) {
    Figures f;
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral(ZELVIK_QML_DIR));
    // Has to run before setSource, because the root object reads these values while it is being
    // created.
    prepare(view);
    zelvik::bench::FrameLog frames(view);
    view.setSource(QUrl::fromLocalFile(qml));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "%s did not load\n", qPrintable(qml));
        std::exit(1);
    }
    view.resize(1280, 720);
    view.show();
    using zelvik::bench::waitUntil;
    waitUntil([&] { return frames.count() > 0; }, 10000);
    f.firstFrameMs = frames.count() == 0 ? -1 : frames.at(0) / 1e6;
    const QRectF window(0, 0, 1280, 720);
    // Gives up after 20 seconds; postersMs is then the time waited.
    waitUntil([&] { return imagesInViewSettled(view.rootObject(), window); }, 20000);
    f.postersMs = frames.now() / 1e6;

    QObject* page = view.rootObject()->property("page").value<QObject*>();
    QVariant listsValue;
    // The page itself names the rows to scroll, so the same script drives both pages. QML
    // functions return their result as a QVariant, hence the return type asked for.
    QMetaObject::invokeMethod(view.rootObject(), "rowLists", Q_RETURN_ARG(QVariant, listsValue));
    const QVariantList lists = listsValue.toList();
    waitUntil([] { return false; }, 300);
    const std::size_t scriptStart = frames.count();
    // The furthest the page can scroll. A content height of 3600 gives 2880, which the loop covers
    // in 121 steps of 24 pixels; a page shorter than the window gives a negative value and no
    // steps.
    const double bottom = page->property("contentHeight").toDouble() - 720;
    for (double y = 0; y <= bottom; y += 24) {
        page->setProperty("contentY", y);
        frames.waitForFrame();
    }
    for (const QVariant& value : lists) {
        auto* list = qvariant_cast<QQuickItem*>(value);
        if (!list) continue;
        // Mapping into the content item gives the row's place in the page's content, which does
        // not depend on how far the page is scrolled at the moment.
        const QPointF at = list->mapToItem(page->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
        // Puts the row 200 pixels below the top of the window where possible: a row at 1000
        // scrolls to 800, one at 120 stays at 0. The inner max keeps the upper bound from falling
        // below the lower one, which std::clamp requires.
        page->setProperty("contentY", std::clamp(at.y() - 200, 0.0, std::max(0.0, bottom)));
        frames.waitForFrame();
        // A content width of 4000 gives an end of 2720 and 69 steps of 40 pixels. A row narrower
        // than the window is not scrolled at all.
        const double end = list->property("contentWidth").toDouble() - 1280;
        for (double x = 0; x <= end; x += 40) {
            list->setProperty("contentX", x);
            frames.waitForFrame();
        }
    }
    // One set of intervals covers both the vertical pass and all the rows, including the jumps
    // between them.
    f.scroll = zelvik::bench::frameTimes(frames.intervalsFrom(scriptStart));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ThemeCatalog::installFontFallbacks();
    zelvik::testkit::TmdbStandIn tmdb;
    ServiceConfig config = ServiceConfig::buildDefaults();
    config.tmdbImageBaseUrl = tmdb.image_base_url();
    config.placeholderImageUrl = tmdb.placeholder_url();
    TmdbConfig::configure(config);

    QTemporaryDir dir;
    HiveStorageService storage(StorageOptions{dir.path(), "https://account.example"},
                               std::make_shared<FakeCredentialStore>());
    run(storage.init());
    HistoryNotifier history(storage);
    FavoritesNotifier favorites(storage);
    HomeFeedState snapshot;
    std::array<std::vector<MediaItem>, kHomeFeedSectionCount> lists;
    for (HomeFeedSection s : kHomeFeedSections) {
        // Each section has its own block of a thousand ids, so titles are never shared between
        // rows and every row needs its own posters.
        lists[sectionIndex(s)] = titles(1000 * (int(sectionIndex(s)) + 1), 20, "movie");
        snapshot.sections[sectionIndex(s)] = makeHomeItems(lists[sectionIndex(s)]);
    }
    snapshot.billboardItem = lists[0].front();
    // The snapshot is stored before the providers are created, so the home finds it when it
    // starts.
    run(cacheHomeFeedState(storage, snapshot, 1));
    const std::vector<MediaItem> watched = titles(50000, 500, "movie");
    for (const MediaItem& m : watched) run(history.record(m));

    HomeDependencies deps;
    deps.storage = &storage;
    deps.history = &history;
    deps.favorites = &favorites;
    // The lists are captured by value, and each fetch holds a copy of its own section, so the
    // fetches depend on no local variable of main.
    deps.sections = [lists] {
        std::array<HomeSectionFetch, kHomeFeedSectionCount> fetches;
        for (HomeFeedSection s : kHomeFeedSections) {
            std::vector<MediaItem> items = lists[sectionIndex(s)];
            fetches[sectionIndex(s)] = [items]() -> QCoro::Task<std::vector<MediaItem>> {
                std::vector<MediaItem> copy = items;
                co_return copy;
            };
        }
        return std::make_unique<HomeSectionProviders>(std::move(fetches));
    };
    HomeProviders providers(deps);

    const double warm = warmUp(dir.path());
    const Figures home = measure(QStringLiteral(ZELVIK_HOME_QML), [&](QQuickView& view) {
        // The engine only gets a plain pointer. The providers belong to main and outlive the view,
        // which is destroyed when measure returns.
        view.engine()->setProperty(HomeProviders::kEngineProperty, QVariant::fromValue<QObject*>(&providers));
    });

    // The baseline gets finished URL strings for the same titles, so it loads the same posters
    // without going through the home's model. Ten rows are read, so there must be at least ten
    // sections.
    QVariantList rows;
    for (int r = 0; r < 10; ++r) {
        QVariantList items;
        for (const MediaItem& m : lists[std::size_t(r)])
            items.push_back(QVariantMap{{"poster", QString::fromStdString(m.posterUrl())},
                                        {"title", QString::fromStdString(m.title)}});
        rows.push_back(QVariantMap{{"title", QStringLiteral("Row %1").arg(r)}, {"items", items}});
    }
    QVariantList historyCards;
    // Read back from the notifier rather than from the watched list, so the bare page shows the
    // history as it was actually kept.
    for (const MediaItem& m : history.items())
        historyCards.push_back(QVariantMap{{"backdrop", QString::fromStdString(m.backdropUrl())},
                                           {"title", QString::fromStdString(m.title)}});
    const Figures bare = measure(QStringLiteral(ZELVIK_BASELINE_QML), [&](QQuickView& view) {
        view.setInitialProperties({{"rows", rows}, {"history", historyCards}});
    });

    auto print = [](const char* name, const Figures& f) {
        std::printf("%-9s first frame %7.1f ms  posters in view %7.1f ms  scroll: %4zu frames, p50 %5.2f ms, p95 %5.2f ms\n",
                    name, f.firstFrameMs, f.postersMs, f.scroll.frames, f.scroll.p50, f.scroll.p95);
    };
    std::printf("start-up  App module and one card: %.1f ms\n", warm);
    print("home", home);
    print("baseline", bare);
    // With medians of 6 ms and 4 ms this prints 1.50x. A baseline of zero prints 0 to avoid
    // dividing by it.
    std::printf("home / baseline: p50 %.2fx, p95 %.2fx (goal <= 1.5x)\n",
                bare.scroll.p50 > 0 ? home.scroll.p50 / bare.scroll.p50 : 0,
                bare.scroll.p95 > 0 ? home.scroll.p95 / bare.scroll.p95 : 0);
    return 0;
}
