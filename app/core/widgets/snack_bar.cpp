#include "core/widgets/snack_bar.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace zelvik::app {

namespace {

constexpr const char* kHostUrl = "qrc:/App/core/widgets/SnackBarHost.qml";
constexpr const char* kHostName = "SnackBarHost";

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
    return QMetaObject::invokeMethod(host, "show", Q_ARG(QVariant, options.text),
                                     Q_ARG(QVariant, static_cast<int>(options.duration.count())),
                                     Q_ARG(QVariant, options.background ? QVariant(*options.background) : QVariant()),
                                     Q_ARG(QVariant, options.icon),
                                     Q_ARG(QVariant, options.iconColor ? QVariant(*options.iconColor) : QVariant()),
                                     Q_ARG(QVariant, options.textColor ? QVariant(*options.textColor) : QVariant()),
                                     Q_ARG(QVariant, options.cardCorners));
}

}  // namespace zelvik::app
