// Qt Quick tests of the shell, its chrome, the exit screen and the splash, with the back gate's
// clock and the platform's reduced-motion flag in the tests' hands.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <chrono>
#include <memory>

#include "core/platform/back_event_gate.hpp"
#include "core/platform/reduced_motion.hpp"
#include "core/services/app_updater_provider.hpp"
#include "core/services/app_updater_service.hpp"
#include "core/theme/theme_catalog.hpp"
#include "zelvik/testkit/update_feed.hpp"

using zelvik::app::BackEventGate;
using zelvik::app::ReducedMotion;

// Qt Quick Test cannot send auto-repeated key presses; tests reach this helper as `keys`.
class KeySender : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void repeatPress(QQuickItem* anyItem, int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(anyItem->window(), &event);
    }
};

// The back gate's clock, reachable as `backClock`: tests set the time in milliseconds.
class BackClock : public QObject {
    Q_OBJECT
    Q_PROPERTY(double now MEMBER m_now)
public:
    Q_INVOKABLE void install() {
        m_now = 100000;
        BackEventGate::setClockForTesting([this] {
            return std::chrono::microseconds(static_cast<long long>(m_now * 1000));
        });
    }
    Q_INVOKABLE void uninstall() { BackEventGate::setClockForTesting({}); }

private:
    double m_now = 0;
};

// The platform's reduce-motion flag, reachable as `motion`.
class MotionSwitch : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduce MEMBER m_reduce)
public:
    MotionSwitch() { ReducedMotion::setSource([this] { return m_reduce; }); }
    ~MotionSwitch() override { ReducedMotion::setSource({}); }

private:
    bool m_reduce = false;
};

// The update feed's stand-in behind the app's updater, reachable as `updateFeed`: the app runs
// 1.0.0 build 1, and the user may have skipped a version.
class FeedHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString skippedVersion MEMBER m_skipped)
public:
    // A newer version with a Linux package.
    Q_INVOKABLE void publish(const QString& version) {
        m_feed.set_manifest(R"({"version":")" + version.toStdString() +
                            R"(","buildNumber":7,"changelog":"Faster start.","platforms":{"linux":{"url":")" +
                            m_feed.base_url() + R"(/packages/p.tar.gz","sha256":"00","size":1,"filename":"p.tar.gz"}}})");
    }
    Q_INVOKABLE int manifestRequests() { return static_cast<int>(m_feed.origin().requests("/version.json").size()); }

    std::shared_ptr<zelvik::app::AppUpdaterService> updater() {
        zelvik::app::AppUpdaterConfig config;
        config.manifestUrl = QString::fromStdString(m_feed.manifest_url());
        config.publicKey = QByteArray::fromStdString(m_feed.public_key());
        config.runningVersion = QStringLiteral("1.0.0");
        config.runningBuildNumber = QStringLiteral("1");
        zelvik::app::AppSettings settings;
        if (!m_skipped.isEmpty()) settings.skippedUpdateVersion = m_skipped.toStdString();
        return std::make_shared<zelvik::app::AppUpdaterService>(std::move(config), settings, nullptr);
    }

private:
    zelvik::testkit::UpdateFeed m_feed;
    QString m_skipped;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        zelvik::app::ThemeCatalog::installFontFallbacks();
        engine->rootContext()->setContextProperty("keys", &m_keys);
        engine->rootContext()->setContextProperty("backClock", &m_clock);
        engine->rootContext()->setContextProperty("motion", &m_motion);
        engine->rootContext()->setContextProperty("updateFeed", &m_feed);
        m_updater = std::make_unique<zelvik::app::AppUpdaterProvider>([this] { return m_feed.updater(); });
        engine->setProperty(zelvik::app::AppUpdaterProvider::kEngineProperty, QVariant::fromValue<QObject*>(m_updater.get()));
        // Screenshot tests save into this folder when it is set, and skip otherwise.
        engine->rootContext()->setContextProperty(
            "screenshotDir", qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }

private:
    KeySender m_keys;
    BackClock m_clock;
    MotionSwitch m_motion;
    FeedHarness m_feed;
    std::unique_ptr<zelvik::app::AppUpdaterProvider> m_updater;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_shell, Setup)

#include "main.moc"
