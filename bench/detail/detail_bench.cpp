// In a real window (run it under Xvfb): the seasons section of an anime of 1,100 episodes (22
// chunks of 50), against a bare ListView and a bare GridView of the same 50 cards, in the same run.
// For each: the first frame after it is put on screen (the section's grid: after its layout
// toggle), and the frame times while focus crosses the chunk by arrow presses (list: right to the
// end and back; grid: down and up the ten rows, a column further each time). Three rounds; first
// frames are medians.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJSValue>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "frame_log.hpp"

#include "core/constants/service_config.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "main/app_container.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/stand_in_storage.hpp"

using namespace zelvik::app;
using zelvik::bench::FrameLog;
using zelvik::bench::percentile;
using zelvik::bench::waitUntil;

namespace {

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

struct Figures {
    std::vector<double> firstFrames;
    std::vector<double> intervals;
};

class Bench {
public:
    explicit Bench(QQuickView& view) : m_view(view), m_frames(view) {}
    void idle(int ms) { waitUntil([] { return false; }, ms); }
    // An item of the stage (the title page stays underneath, hidden).
    QQuickItem* find(const char* name) {
        return findIn(m_view.rootObject()->property("shown").value<QQuickItem*>(), QString::fromLatin1(name));
    }
    // Through the visual tree: views and repeaters give their delegates no object parent.
    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name)) return found;
        return nullptr;
    }

    // Runs `change`; the time to the first frame after it, in ms.
    double timed(const std::function<void()>& change) {
        const std::size_t before = m_frames.count();
        const qint64 start = m_frames.now();
        change();
        waitUntil([&] { return m_frames.count() > before; }, 10000);
        return m_frames.count() > before ? (m_frames.at(before) - start) / 1e6 : -1;
    }
    // Puts `kind` on an empty stage; the time to its first frame, in ms.
    double show(const char* kind) {
        QObject* root = m_view.rootObject();
        QMetaObject::invokeMethod(root, "show", Q_ARG(QVariant, QString()));
        idle(300);
        return timed([&] { QMetaObject::invokeMethod(root, "show", Q_ARG(QVariant, QString::fromLatin1(kind))); });
    }

    void press(int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_view, &down);
        QCoreApplication::sendEvent(&m_view, &up);
        m_frames.waitForFrame();
    }

    // Frame intervals over the scripted presses, in ms.
    std::vector<double> script(const std::vector<int>& keys) {
        m_frames.waitForFrame();
        const std::size_t start = m_frames.count();
        for (int key : keys) press(key);
        idle(300);
        return m_frames.intervalsFrom(start);
    }

private:
    QQuickView& m_view;
    FrameLog m_frames;
};

std::vector<int> listKeys() {
    std::vector<int> keys(49, Qt::Key_Right);
    keys.insert(keys.end(), 49, Qt::Key_Left);
    return keys;
}

std::vector<int> gridKeys() {
    std::vector<int> keys;
    for (int column = 0; column < 5; ++column) {
        keys.insert(keys.end(), 9, column % 2 == 0 ? Qt::Key_Down : Qt::Key_Up);
        if (column < 4) keys.push_back(Qt::Key_Right);
    }
    return keys;
}

void report(const char* name, const Figures& f, const Figures& bare) {
    const auto times = zelvik::bench::frameTimes(f.intervals);
    const double p95 = times.p95, bareP95 = percentile(bare.intervals, 0.95);
    std::printf("%-5s section: first frame %7.1f ms, %3zu frames, p50 %5.2f ms, p95 %5.2f ms | bare: first frame "
                "%7.1f ms, p95 %5.2f ms -> p95 %.2fx, first frame %.2fx (goal <= 1.5x)\n",
                name, median(f.firstFrames), times.frames, times.p50, p95,
                median(bare.firstFrames), bareP95, bareP95 > 0 ? p95 / bareP95 : 0,
                median(bare.firstFrames) > 0 ? median(f.firstFrames) / median(bare.firstFrames) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ThemeCatalog::installFontFallbacks();
    zelvik::testkit::TmdbStandIn tmdb;
    zelvik::testkit::AniListStandIn anilist;
    anilist.add_media(boost::json::serialize(boost::json::object{
        {"id", 21},
        {"title", boost::json::object{{"romaji", "Umi no Michi"}, {"english", "The Long Sea Road"}, {"native", nullptr}}},
        {"coverImage", boost::json::object{{"extraLarge", tmdb.image_base_url() + "/t/p/w500/poster-41.png"},
                                           {"large", tmdb.image_base_url() + "/t/p/w500/poster-41.png"}}},
        {"bannerImage", tmdb.image_base_url() + "/t/p/original/backdrop-41.png"},
        {"description", "A crew sails on, one port a week."},
        {"genres", boost::json::array{"Adventure"}},
        {"seasonYear", 1999},
        {"season", "FALL"},
        {"averageScore", 88},
        {"format", "TV"},
        {"status", "RELEASING"},
        {"episodes", 1100},
        {"duration", 24},
        {"type", "ANIME"},
        {"nextAiringEpisode", nullptr}}));

    QTemporaryDir dir;
    AppContainer container(zelvik::testkit::openStorageOverStandIns(dir.path(), tmdb, anilist), nullptr);

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral(ZELVIK_QML_DIR));
    view.engine()->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&container.settings()));
    view.engine()->setProperty(DetailProviders::kEngineProperty, QVariant::fromValue<QObject*>(&container.detail()));
    view.engine()->setProperty(TvPlayerLauncher::kEngineProperty, QVariant::fromValue<QObject*>(&container.tvPlayer()));
    view.setSource(QUrl::fromLocalFile(QStringLiteral(ZELVIK_DETAIL_QML)));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "detail.qml did not load\n");
        return 1;
    }
    view.resize(1280, 720);
    view.show();
    view.requestActivate();
    Bench bench(view);
    QObject* root = view.rootObject();

    // The page loads the anime once; its state then feeds every section the bench makes.
    const QVariant title = QVariantMap{{"id", 21}, {"title", "The Long Sea Road"}, {"media_type", "anilist"}};
    QMetaObject::invokeMethod(root, "openTitle", Q_ARG(QVariant, title));
    QQuickItem* list = nullptr;
    waitUntil([&] { return (list = root->findChild<QQuickItem*>("seasons_list")) && list->property("count").toInt() == 50; }, 20000);
    if (!list) {
        std::fprintf(stderr, "the anime's page showed no episodes\n");
        return 1;
    }
    QQuickItem* pageSection = list->parentItem();
    root->setProperty("detailState", pageSection->property("detailState"));
    root->setProperty("episodes", pageSection->property("view").toMap().value("episodes"));
    QMetaObject::invokeMethod(root, "hideTitle");

    auto focusFirst = [&] {
        QQuickItem* card = bench.find("episode_0");
        if (card) card->forceActiveFocus();
        return card != nullptr;
    };
    Figures sectionList, sectionGrid, bareList, bareGrid;
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        bareList.firstFrames.push_back(bench.show("list"));
        bench.idle(800);
        auto bare = bench.script(listKeys());
        bareList.intervals.insert(bareList.intervals.end(), bare.begin(), bare.end());

        sectionList.firstFrames.push_back(bench.show("section"));
        bench.idle(800);
        focusFirst();
        auto ours = bench.script(listKeys());
        sectionList.intervals.insert(sectionList.intervals.end(), ours.begin(), ours.end());

        bareGrid.firstFrames.push_back(bench.show("grid"));
        bench.idle(800);
        bare = bench.script(gridKeys());
        bareGrid.intervals.insert(bareGrid.intervals.end(), bare.begin(), bare.end());

        // The section's grid: from the layout toggle to its first frame.
        bench.show("section");
        bench.idle(800);
        const QVariant layout = QVariant::fromValue<QObject*>(bench.find("seasons_layout"));
        sectionGrid.firstFrames.push_back(
            bench.timed([&] { QMetaObject::invokeMethod(root, "callAction", Q_ARG(QVariant, layout)); }));
        bench.idle(800);
        focusFirst();
        ours = bench.script(gridKeys());
        sectionGrid.intervals.insert(sectionGrid.intervals.end(), ours.begin(), ours.end());
    }
    report("list", sectionList, bareList);
    report("grid", sectionGrid, bareGrid);
    QMetaObject::invokeMethod(root, "show", Q_ARG(QVariant, QString()));
    return 0;
}
