#include "core/widgets/snack_bar.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <memory>

namespace zelvik::app {

namespace {

constexpr const char* kHostUrl = "qrc:/App/core/widgets/SnackBarHost.qml";
constexpr const char* kHostName = "SnackBarHost";

// A message's time counts from the first frame that shows it: a window still busy with its first
// frames (a start on a loaded device) would otherwise spend the whole duration with nothing drawn.
// Both signals come from the render thread; a sync that begins after this call takes the shown bar.
void countdownOnceDrawn(QQuickWindow* window, QQuickItem* host) {
    struct Watch {
        std::atomic_bool synced{false};
        std::atomic_bool drawn{false};
        QMetaObject::Connection sync, swap;
    };
    auto watch = std::make_shared<Watch>();
    watch->sync = QObject::connect(
        window, &QQuickWindow::afterSynchronizing, host, [watch] { watch->synced = true; },
        Qt::DirectConnection);
    watch->swap = QObject::connect(
        window, &QQuickWindow::frameSwapped, host,
        [watch, host] {
            if (!watch->synced || watch->drawn.exchange(true)) return;
            QMetaObject::invokeMethod(
                host,
                [watch, host] {
                    QObject::disconnect(watch->sync);
                    QObject::disconnect(watch->swap);
                    QMetaObject::invokeMethod(host, "startCountdown");
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

}  // namespace

QQuickItem* snackBarHostOf(QQuickItem* context) {
    QQuickWindow* window = context ? context->window() : nullptr;
    if (!window) return nullptr;
    for (QQuickItem* child : window->contentItem()->childItems())
        if (child->objectName() == QLatin1String(kHostName)) return child;
    return nullptr;
}

bool showSnackBar(QQuickItem* context, const SnackBarOptions& options) {
    QQuickWindow* window = context ? context->window() : nullptr;
    QQmlEngine* engine = context ? qmlEngine(context) : nullptr;
    if (!window || !engine) return false;
    QQuickItem* host = snackBarHostOf(context);
    if (!host) {
        QQmlComponent component(engine, QUrl(QString::fromLatin1(kHostUrl)));
        // In the engine's root context: the host outlives the page that first asked for it.
        QObject* made = component.createWithInitialProperties({{"objectName", QString::fromLatin1(kHostName)}},
                                                              engine->rootContext());
        host = qobject_cast<QQuickItem*>(made);
        if (!host) {
            qWarning().noquote() << "[snack_bar] host could not be made:" << component.errorString();
            delete made;
            return false;
        }
        host->setParentItem(window->contentItem());
        host->setParent(window->contentItem());
    }
    const auto orNone = [](const std::optional<QColor>& colour) { return colour ? QVariant(*colour) : QVariant(); };
    const bool shown = QMetaObject::invokeMethod(
        host, "show", Q_ARG(QVariant, options.text), Q_ARG(QVariant, static_cast<int>(options.duration.count())),
        Q_ARG(QVariant, orNone(options.background)), Q_ARG(QVariant, options.icon),
        Q_ARG(QVariant, orNone(options.iconColor)), Q_ARG(QVariant, orNone(options.textColor)),
        Q_ARG(QVariant, options.cardCorners));
    if (shown) countdownOnceDrawn(window, host);
    return shown;
}

}  // namespace zelvik::app
