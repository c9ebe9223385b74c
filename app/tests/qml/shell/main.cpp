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

#include "core/platform/back_event_gate.hpp"
#include "core/platform/reduced_motion.hpp"
#include "core/theme/theme_catalog.hpp"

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

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        zelvik::app::ThemeCatalog::installFontFallbacks();
        engine->rootContext()->setContextProperty("keys", &m_keys);
        engine->rootContext()->setContextProperty("backClock", &m_clock);
        engine->rootContext()->setContextProperty("motion", &m_motion);
        // Screenshot tests save into this folder when it is set, and skip otherwise.
        engine->rootContext()->setContextProperty(
            "screenshotDir", qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }

private:
    KeySender m_keys;
    BackClock m_clock;
    MotionSwitch m_motion;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_shell, Setup)

#include "main.moc"
