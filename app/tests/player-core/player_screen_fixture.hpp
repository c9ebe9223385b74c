// TvVideoPlayerScreen.qml in a 1280x720 window over a TvVideoPlayerState built on `Env` (a
// scripted or a real player) and a manual clock, with the lookups and keys the screen tests use.
#pragma once

#include "address_check_fixture.hpp"
#include "player-core/scripted_player.hpp"
#include "quick_view_driver.hpp"

#include "core/async/ui_clock.hpp"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

namespace zelvik::app::testing {

template <class Env>
class PlayerScreenFixture : public StorageTest {
protected:
    // Opens the storage and the environment over it; the view is made ready for the screen.
    template <class... Args>
    void setUpScreen(Args&&... args) {
        open();
        env = std::make_shared<Env>(*storage, std::forward<Args>(args)...);
        view.engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 720);
    }

    // Shows the screen over a new state, which is set up and told its surroundings are there.
    TvVideoPlayerState& showScreen(TvPlayerParams params) {
        state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
        state->setClock(clock);
        state->setUp();
        view.setInitialProperties({{QStringLiteral("playerState"), QVariant::fromValue<QObject*>(state.get())}});
        view.setSource(QUrl(QStringLiteral("qrc:/App/features/player/presentation/TvVideoPlayerScreen.qml")));
        EXPECT_EQ(view.status(), QQuickView::Ready);
        view.show();
        view.requestActivate();
        view.rootObject()->forceActiveFocus();
        state->surroundingsAvailable();
        return *state;
    }

    void key(int k, bool release = true) {
        sendKey(view, k, release);
        spin(std::chrono::milliseconds(30));
    }
    QQuickItem* find(const QString& name) { return findItem(view.rootObject(), name); }
    QQuickItem* find(const char* name) { return find(QString::fromLatin1(name)); }
    bool shown(const char* name) { return isShown(find(name)); }
    QString textOf(const char* name) {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }

    // Into ZELVIK_SCREENSHOT_DIR when it is set, once fades and scrolls have ended.
    void screenshot(const char* name) {
        spin(std::chrono::milliseconds(300));
        const QByteArray dir = qgetenv("ZELVIK_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(QString::fromUtf8(dir));
        view.grabWindow().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }

    std::shared_ptr<Env> env;
    std::shared_ptr<ManualUiClock> clock = std::make_shared<ManualUiClock>();
    std::unique_ptr<TvVideoPlayerState> state;
    QQuickView view;
};

// The screen over the scripted player, whose sources name an origin where nothing listens.
class ScriptedPlayerScreenTest : public PlayerScreenFixture<ScriptedEnvironment> {
public:
    static constexpr const char* kOrigin = "http://127.0.0.1:9";

protected:
    void SetUp() override { setUpScreen(testAddressCheck({QString::fromLatin1(kOrigin)})); }
    void TearDown() override {
        if (state) state->dispose();
    }
};

}  // namespace zelvik::app::testing
