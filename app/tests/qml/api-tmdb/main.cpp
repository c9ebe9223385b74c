// Qt Quick tests of the trailer launcher: a recording outside launcher stands in for the
// platform, and a stand-in page for the trailer player.
#include "core/services/trailer_launcher.hpp"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <stdexcept>

using namespace zelvik::app;

namespace {

class RecordingLauncher : public ExternalLauncher {
public:
    QStringList opened;
    bool result = true;
    bool throws = false;
    // The address is recorded before the throw, so a failed attempt still shows in the list. The
    // co_return makes this a coroutine, so the exception is held in the task and reaches the
    // caller when it awaits.
    QCoro::Task<bool> open(QUrl uri) override {
        opened.push_back(uri.toString(QUrl::FullyEncoded));
        if (throws) throw std::runtime_error("no browser");
        co_return result;
    }
};

}  // namespace

// Reachable from tests as `launchers`.
class LauncherHarness : public QObject {
    Q_OBJECT
public:
    explicit LauncherHarness(QQmlEngine* engine) : m_engine(engine) {}

    // Installs a DefaultTrailerLauncher over a recording outside launcher.
    Q_INVOKABLE void configure(bool inAppPlayback, const QUrl& page, bool openResult, bool openThrows) {
        // A new recorder for each call, so the list of opened addresses starts empty and nothing
        // carries over from an earlier test.
        m_recorder = std::make_shared<RecordingLauncher>();
        m_recorder->result = openResult;
        m_recorder->throws = openThrows;
        TrailerProviders* providers = m_engine->singletonInstance<TrailerProviders*>(
            qmlTypeId("App", 1, 0, "TrailerProviders"));
        providers->setExternalLauncher(m_recorder);
        // The launcher gets the same recorder as the outside launcher set above, so openings by
        // either route land in one list.
        providers->setTrailerLauncher(std::make_shared<DefaultTrailerLauncher>(m_recorder, inAppPlayback, page));
    }
    // Before the first configure there is no recorder, and the answer is an empty list.
    Q_INVOKABLE QStringList opened() const { return m_recorder ? m_recorder->opened : QStringList(); }
    Q_INVOKABLE QString watchPage(const QString& key) const {
        return DefaultTrailerLauncher::watchPageUrl(key.toStdString()).toString(QUrl::FullyEncoded);
    }

private:
    // Not owned; the singleton is looked up through it on each configure, so the engine must still
    // be alive then.
    QQmlEngine* m_engine;
    std::shared_ptr<RecordingLauncher> m_recorder;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_harness = std::make_unique<LauncherHarness>(engine);
        engine->rootContext()->setContextProperty("launchers", m_harness.get());
    }

private:
    std::unique_ptr<LauncherHarness> m_harness;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_api_tmdb, Setup)

#include "main.moc"
