// In a real window (run it under Xvfb): each home stage against the classic layout on the same
// cached feed (ten sections of 20 titles, a history of 50, three live events, four channels). For
// each layout: the first frame after it replaces the one shown, and the frame times over 100
// scripted arrow presses (on the ambient stage along its shelf, re-tinting the glow each time).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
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
#include "core/models/qml_values.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/theme/theme_catalog.hpp"
#include "features/home/providers/home_screen_model.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::bench::FrameLog;
using zelvik::bench::waitUntil;
using zelvik::testkit::run;

namespace {

// Ids run on from first, so titles(2000, 20, "tv") gives 2000 to 2019, and callers keep their
// ranges apart to avoid duplicates. Each title gets its own poster and backdrop path, so no two
// share an image. A count of zero gives an empty list.
std::vector<MediaItem> titles(int first, int count, const char* mediaType) {
    std::vector<MediaItem> out;
    for (int i = 0; i < count; ++i) {
        MediaItem m;
        m.id = first + i;
        m.mediaType = mediaType;
        m.title = "Title " + std::to_string(first + i);
        m.overview = "A story told over several nights.";
        m.posterPath = "/poster-" + std::to_string(first + i) + ".png";
        m.backdropPath = "/backdrop-" + std::to_string(first + i) + ".png";
        m.voteAverage = 7.1;
        m.releaseDate = "2021-03-04";
        out.push_back(m);
    }
    return out;
}

// firstFrameMs is -1 when no frame came within ten seconds of the switch.
struct Figures {
    double firstFrameMs = 0;
    zelvik::bench::FrameTimes arrows;
};

class Bench {
public:
    // The view is borrowed and must outlive the bench. One frame log serves every call of measure,
    // so its count keeps growing and each measurement has to remember the index where it began.
    explicit Bench(QQuickView& view) : m_view(view), m_frames(view) {}

    // Switches the page to a layout, times the frame that follows, lets the layout settle, then
    // plays the key script. The root object must already be loaded, because its QML functions are
    // called by name.
    Figures measure(const QString& layout) {
        Figures f;
        QObject* root = m_view.rootObject();
        // The condition never holds, so this is a plain pause of 400 ms that lets the previous
        // layout's last frames pass before the count is taken.
        waitUntil([] { return false; }, 400);
        // Frames are indexed from zero, so with 40 logged so far the next one will be at(40).
        // Count and clock are both read before the call, which puts the work done inside show into
        // the measured time.
        const std::size_t before = m_frames.count();
        const qint64 start = m_frames.now();
        QMetaObject::invokeMethod(root, "show", Q_ARG(QVariant, layout));
        waitUntil([&] { return m_frames.count() > before; }, 10000);
        // The log's times are in nanoseconds: a difference of 25,000,000 becomes 25 ms.
        f.firstFrameMs = m_frames.count() > before ? (m_frames.at(before) - start) / 1e6 : -1;
        // Another fixed pause, so that loading and entry animations do not count towards the arrow
        // presses.
        waitUntil([] { return false; }, 1500);
        const bool ambient = layout == QLatin1String("TvHomeAmbientStage");
        if (ambient) QMetaObject::invokeMethod(root, "focusShelf");
        // The focus change gets its own frame before the script's start is marked.
        m_frames.waitForFrame();
        // The six keys lead back to where they began: two right, one down, two left, one up. Focus
        // therefore stays in a small area however long the script runs.
        static const int pattern[] = {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Left, Qt::Key_Up};
        const std::size_t scriptStart = m_frames.count();
        for (int i = 0; i < 100; ++i) {
            // Ten presses right, then ten left, so the 100 presses make five round trips along the
            // shelf.
            const int key = ambient ? (i % 20 < 10 ? Qt::Key_Right : Qt::Key_Left) : pattern[i % 6];
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(&m_view, &press);
            QCoreApplication::sendEvent(&m_view, &release);
            // Waiting after each press keeps several presses from being merged into one frame.
            m_frames.waitForFrame();
        }
        f.arrows = zelvik::bench::frameTimes(m_frames.intervalsFrom(scriptStart));
        return f;
    }

private:
    QQuickView& m_view;
    FrameLog m_frames;
};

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
    HiveStorageService storage(StorageOptions{dir.path(), "https://account.example"}, std::make_shared<FakeCredentialStore>());
    run(storage.init());
    HistoryNotifier history(storage);
    FavoritesNotifier favorites(storage);
    HomeFeedState snapshot;
    std::array<std::vector<MediaItem>, kHomeFeedSectionCount> lists;
    for (HomeFeedSection s : kHomeFeedSections) {
        // Section index 0 gets ids 1000 to 1019, index 3 gets 4000 to 4019; the history starts at
        // 50000, clear of them all.
        lists[sectionIndex(s)] = titles(1000 * (int(sectionIndex(s)) + 1), 20,
                                        s == HomeFeedSection::anime ? "anime"
                                        : s == HomeFeedSection::asianDrama ? "asian_drama"
                                        : s == HomeFeedSection::popularTv ? "tv" : "movie");
        snapshot.sections[sectionIndex(s)] = makeHomeItems(lists[sectionIndex(s)]);
    }
    snapshot.billboardItem = lists[0].front();
    run(cacheHomeFeedState(storage, snapshot, 1));
    for (const MediaItem& m : titles(50000, 50, "movie")) run(history.record(m));

    // The dependencies hold plain pointers, so storage and both notifiers must outlive the
    // providers; their order of declaration ensures it.
    HomeDependencies deps;
    deps.storage = &storage;
    deps.history = &history;
    deps.favorites = &favorites;
    deps.sections = [lists] {
        std::array<HomeSectionFetch, kHomeFeedSectionCount> fetches;
        for (HomeFeedSection s : kHomeFeedSections) {
            std::vector<MediaItem> items = lists[sectionIndex(s)];
            fetches[sectionIndex(s)] = [items]() -> QCoro::Task<std::vector<MediaItem>> {
                // The local copy is what gets moved out by the return, so the fetch keeps its own
                // list and can be called again.
                std::vector<MediaItem> copy = items;
                co_return copy;
            };
        }
        return std::make_unique<HomeSectionProviders>(std::move(fetches));
    };
    HomeProviders providers(deps);

    QVariantList events, channels;
    for (int i = 0; i < 3; ++i)
        events.push_back(QVariantMap{{"id", QStringLiteral("ev%1").arg(i)}, {"name", QStringLiteral("Match %1").arg(i)},
                                     {"category", "Football"}, {"league", "League"}, {"team1Name", "A"},
                                     {"team2Name", "B"}, {"thumbnailUrl", ""}, {"isLive", true},
                                     {"sources", QVariantList{}}});
    for (int i = 0; i < 4; ++i) {
        IptvChannel c;
        c.id = "ch" + std::to_string(i);
        c.name = "Channel " + std::to_string(i);
        c.streamUrl = "https://tv.example/" + std::to_string(i);
        c.channelNumber = std::to_string(i + 1);
        channels.push_back(toQmlValue(c.toJson()));
    }

    QQuickView view;
    // Import path, engine property and initial properties all have to be in place before
    // setSource, which creates the root object at once for a local file.
    view.engine()->addImportPath(QStringLiteral(ZELVIK_QML_DIR));
    view.engine()->setProperty(HomeProviders::kEngineProperty, QVariant::fromValue<QObject*>(&providers));
    view.setInitialProperties({{"events", events}, {"channels", channels}});
    view.setSource(QUrl::fromLocalFile(QStringLiteral(ZELVIK_STAGES_QML)));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "stages.qml did not load\n");
        return 1;
    }
    view.resize(1280, 720);
    view.show();
    Bench bench(view);

    // Stage names given on the command line measure only those (for profiling one of them).
    const QStringList only = app.arguments().mid(1);
    const char* stages[] = {"TvHomeDeckStage", "TvHomeKineticStage", "TvHomeAmbientStage", "TvHomeCinemaStage"};
    for (const char* stage : stages) {
        if (!only.isEmpty() && !only.contains(QLatin1String(stage))) continue;
        // The classic layout is measured again before each stage, so both figures of a row are
        // taken close together and the stage always replaces the classic page.
        const Figures classic = bench.measure(QStringLiteral("classic"));
        const Figures f = bench.measure(QString::fromLatin1(stage));
        // A p95 of 12 ms against 8 ms gives 1.5, just within the goal; a classic p95 of zero gives
        // 0 instead of a division by zero.
        const double ratio = classic.arrows.p95 > 0 ? f.arrows.p95 / classic.arrows.p95 : 0;
        std::printf("%-19s first frame %7.1f ms (classic %7.1f)  arrows: %3zu frames, p50 %5.2f ms, p95 %5.2f ms "
                    "(classic p95 %5.2f) -> %.2fx (goal <= 1.5x)\n",
                    stage, f.firstFrameMs, classic.firstFrameMs, f.arrows.frames, f.arrows.p50, f.arrows.p95,
                    classic.arrows.p95, ratio);
    }
    return 0;
}
