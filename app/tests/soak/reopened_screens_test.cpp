// A title page and the player opened and closed again and again in one process: once the first
// rounds have filled the caches that are meant to fill, each further round gives back every
// QObject it made and the heap it used, and malloc keeps no more freed pages than before.
#include "network_engine_fixture.hpp"
#include "player-core/engine_player_fixture.hpp"
#include "player-core/player_screen_fixture.hpp"

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "main/app_container.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/stand_in_storage.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>

// Qt's hook table for tools that follow objects (QtCore exports it; the indices are stable).
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Every QObject alive, through Qt's add and remove hooks.
class LiveObjects {
public:
    LiveObjects() {
        self() = this;
        m_add = qtHookData[kAdd];
        m_remove = qtHookData[kRemove];
        qtHookData[kAdd] = reinterpret_cast<quintptr>(&added);
        qtHookData[kRemove] = reinterpret_cast<quintptr>(&removed);
    }
    ~LiveObjects() {
        qtHookData[kAdd] = m_add;
        qtHookData[kRemove] = m_remove;
        self() = nullptr;
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_live.size();
    }
    std::unordered_set<QObject*> snapshot() {
        std::lock_guard lock(m_mutex);
        return m_live;
    }
    // The class names of the objects alive now that were not in `before`, with their numbers.
    std::string newSince(const std::unordered_set<QObject*>& before) {
        std::map<std::string, int> classes;
        {
            std::lock_guard lock(m_mutex);
            for (QObject* o : m_live)
                if (!before.count(o)) ++classes[o->metaObject()->className()];
        }
        std::string text;
        for (const auto& [name, n] : classes) text += name + " x" + std::to_string(n) + "; ";
        return text;
    }

private:
    static constexpr int kAdd = 3;
    static constexpr int kRemove = 4;
    static LiveObjects*& self() {
        static LiveObjects* instance = nullptr;
        return instance;
    }
    static void added(QObject* o) {
        if (LiveObjects* s = self()) {
            std::lock_guard lock(s->m_mutex);
            s->m_live.insert(o);
        }
    }
    static void removed(QObject* o) {
        if (LiveObjects* s = self()) {
            std::lock_guard lock(s->m_mutex);
            s->m_live.erase(o);
        }
    }
    quintptr m_add = 0;
    quintptr m_remove = 0;
    std::mutex m_mutex;
    std::unordered_set<QObject*> m_live;
};

// Bytes handed out by malloc in every arena.
std::size_t heapInUse() { return mallinfo2().uordblks; }

// Bytes malloc keeps resident beyond those it handed out: the pages of its arenas (the main one,
// "[heap]", and the others, each mapped at a 64 MiB boundary) that hold only freed memory.
std::size_t heapHeldFree() {
    constexpr quint64 kArenaAlignment = quint64(64) << 20;
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly)) return 0;
    const std::size_t inUse = heapInUse();
    std::size_t resident = 0;
    bool arena = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 5 && words[0].contains('-') && !line.endsWith(':')) {
            const quint64 start = words[0].split('-')[0].toULongLong(nullptr, 16);
            const bool anonymous = words.size() == 5;
            arena = words[1].startsWith("rw") &&
                    ((anonymous && start % kArenaAlignment == 0) || (words.size() == 6 && words[5] == "[heap]"));
        } else if (arena && line.startsWith("Rss:")) {
            resident += words.value(1).toULongLong() * 1024;
        }
    }
    return resident > inUse ? resident - inUse : 0;
}

// Lets deferred deletes, the QML collector and the last frames run.
void settle(QQmlEngine* engine) {
    for (int i = 0; i < 3; ++i) {
        spin(milliseconds(100));
        if (engine) engine->collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

constexpr int kWarmRounds = 4;
constexpr int kRounds = 12;
// The heap swings by a few per cent between rounds (glyph, pixmap and texture caches, the
// allocator's free lists; on a loaded machine past 5 %); the lowest of three rounds is compared,
// with this margin.
constexpr double kHeapMargin = 0.08;
// The freed pages malloc keeps swing by tens of MiB between rounds, with what was freed last.
constexpr std::size_t kHeldSlack = std::size_t(32) << 20;
// Freed memory malloc may keep resident after the last film closed (twelve films leave over a
// hundred MiB when it is not given back).
constexpr std::size_t kPlayerHeldLimit = std::size_t(64) << 20;
// Caches of images and their textures and pooled threads come and go with timers.
constexpr std::size_t kObjectMargin = 24;

// Runs `round` kRounds times; the rounds after the warm ones leave no objects behind and keep the
// heap, and the freed memory malloc keeps resident, where they were. Rounds of an even count apart
// do the same thing.
template <class Round>
void expectFlat(QQmlEngine* engine, Round round) {
    LiveObjects live;
    std::unordered_set<QObject*> warm;
    std::vector<std::size_t> heaps, held;
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        round();
        if (::testing::Test::HasFatalFailure()) return;
        settle(engine);
        if (i + 1 == kWarmRounds) warm = live.snapshot();
        if (i + 1 >= kWarmRounds) {
            heaps.push_back(heapInUse());
            held.push_back(heapHeldFree());
        }
    }
    // What the last round still holds goes with deferred deletes, sockets closing and loaders
    // finishing, which a loaded machine runs late: given time, anything kept is a leak.
    waitUntil([&] {
        settle(engine);
        return live.count() <= warm.size() + kObjectMargin;
    }, seconds(30));
    EXPECT_LE(live.count(), warm.size() + kObjectMargin) << "kept: " << live.newSince(warm);
    const std::size_t before = *std::min_element(heaps.begin() + 1, heaps.begin() + 4);
    const std::size_t after = *std::min_element(heaps.end() - 3, heaps.end());
    EXPECT_LE(after, before * (1 + kHeapMargin)) << "lowest heap in use after the warm rounds " << before
                                                 << " bytes, in the last rounds " << after;
    const std::size_t heldBefore = *std::min_element(held.begin() + 1, held.begin() + 4);
    const std::size_t heldAfter = *std::min_element(held.end() - 3, held.end());
    EXPECT_LE(heldAfter, heldBefore * (1 + kHeapMargin) + kHeldSlack)
        << "lowest freed memory malloc kept resident after the warm rounds " << heldBefore << " bytes, in the last rounds "
        << heldAfter;
}

// The title page over a container whose TMDB client talks to the stand-in, in the app's page stack.
constexpr const char* kTitleStack = R"(
import QtQuick
import App
Navigator {
    width: 1280; height: 720
    focus: true
    initialItem: Item {}
    Component { id: detail; TvDetailScreen {} }
    function openTitle(id, type) { pushPage(detail, { item: { id: id, title: "", media_type: type } }) }
}
)";

class ReopenedScreensTest : public ::testing::Test {};

TEST_F(ReopenedScreensTest, ATitlePageOpenedAndClosedAgainLeavesNothingBehind) {
    ThemeCatalog::installFontFallbacks();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testkit::TmdbStandIn tmdb;
    testkit::AniListStandIn anilist;
    testkit::FakeEdgeService edge;
    edge.setCatalog("[]");
    auto container = std::make_unique<AppContainer>(testkit::openStorageOverStandIns(dir.path(), tmdb, anilist), nullptr);
    container->setEdgeBaseUrl(QString::fromStdString(edge.baseUrl()));

    const QString path = dir.filePath(QStringLiteral("stack.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kTitleStack);
    file.close();
    {
        QQuickView view;
        view.engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
        view.engine()->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&container->settings()));
        view.engine()->setProperty(DetailProviders::kEngineProperty, QVariant::fromValue<QObject*>(&container->detail()));
        view.setSource(QUrl::fromLocalFile(path));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.show();
        QQuickItem* nav = view.rootObject();
        nav->forceActiveFocus();

        // A film and a series in turn, each shown whole before Back.
        int round = 0;
        expectFlat(view.engine(), [&] {
            const bool film = round++ % 2 == 0;
            QMetaObject::invokeMethod(nav, "openTitle", Q_ARG(QVariant, film ? 1001 : 3001),
                                      Q_ARG(QVariant, QString::fromLatin1(film ? "movie" : "tv")));
            ASSERT_TRUE(waitUntil([&] { return nav->property("depth").toInt() == 2; }, seconds(30)));
            ASSERT_TRUE(waitUntil([&] {
                QQuickItem* page = nav->property("currentItem").value<QQuickItem*>();
                return isShown(findItem(page, QStringLiteral("detail_scroller"))) ||
                       isShown(findItem(page, QStringLiteral("detail_error")));
            }, seconds(30)));
            ASSERT_FALSE(isShown(findItem(nav->property("currentItem").value<QQuickItem*>(), QStringLiteral("detail_error"))));
            spin(milliseconds(300));
            sendKey(view, Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return nav->property("depth").toInt() == 1 && !nav->property("busy").toBool(); },
                                  seconds(30)));
        });
    }
    container.reset();
    TmdbConfig::configure(ServiceConfig::buildDefaults());
}


class ReopenedPlayerTest : public ScriptedPlayerScreenTest {};

TEST_F(ReopenedPlayerTest, APlayerOpenedPlayedAndClosedAgainLeavesNothingBehind) {
    expectFlat(view.engine(), [&] {
        TvPlayerParams p;
        p.title = "The Lantern Keeper";
        p.mediaType = "movie";
        p.tmdbId = 1001;
        p.item = item(1001, "movie", "The Lantern Keeper");
        p.sources = std::vector<PlaybackSource>{scriptedSource("a", std::string(kOrigin) + "/a.mp4")};
        showScreen(std::move(p));
        ASSERT_TRUE(waitUntil([&] { return !state->isLoading() || state->errorMessage(); }, seconds(30)));
        ASSERT_FALSE(state->errorMessage());
        env->last().update([](VideoPlayerValue& v) {
            v.isPlaying = true;
            v.position = seconds(20);
        });
        spin(milliseconds(200));
        key(Qt::Key_Escape);
        state->dispose();
        view.setSource(QUrl());
        state.reset();
        // The scripted world's own records of the round.
        env->controllers.clear();
        env->calls->clear();
        env->history.clear();
    });
}

// mpv through the engine's proxy, as the app plays: each film played to drawn frames and closed.
// The program bounds malloc's arenas first thing, before any thread starts; so does this one.
const bool kArenasLimited = (VideoPlayerController::limitHeapArenas(), true);

class ReopenedEnginePlayerTest : public EnginePlayerTest {};

TEST_F(ReopenedEnginePlayerTest, AFilmPlayedAndClosedAgainThroughTheEngineLeavesNothingBehind) {
    int round = 0;
    expectFlat(nullptr, [&] {
        TvPlayerParams params;
        params.title = "Film";
        params.mediaType = "movie";
        params.item = item(42, "movie", "Film");
        params.tmdbId = 42;
        // The HLS and the MP4 in turn.
        const std::string url = round++ % 2 == 0 ? "https://public.test/hls/master.m3u8" : "https://public.test/video.mp4";
        params.sources = std::vector<PlaybackSource>{scriptedSource("one", url)};
        auto state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
        state->setUp();
        state->surroundingsAvailable();
        ASSERT_TRUE(waitUntil([&] { return state->playerValue().isPlaying || state->errorMessage(); }, seconds(60)));
        ASSERT_FALSE(state->errorMessage());
        const int frames = stage.item->framesRendered();
        ASSERT_TRUE(waitUntil([&] { return stage.item->framesRendered() > frames + 5; }, seconds(30)));
        state->dispose();
        state.reset();
        ASSERT_TRUE(waitUntil([&] { return engine->activeSessions() == 0; }, seconds(30)));
        ASSERT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
        env->opened.clear();
    });
    // Each film's threads leave freed buffers behind; once the player closed, their pages went back.
    EXPECT_LE(heapHeldFree(), kPlayerHeldLimit);
}

}  // namespace
}  // namespace zelvik::app::testing
