/*
 * Plays a trailer inside the app by pushing a QML page on the window's outermost stack, or hands
 * its watch page to an external opener when that is not possible. TrailerProviders is the entry
 * from QML: it picks a launcher, starts the coroutine and calls the script back at the end. The
 * launcher waits until the pushed page has closed, so the callback comes after viewing and not
 * after opening. Objects owned by QML may vanish during that wait, hence the QPointers.
 */
#include "core/services/trailer_launcher.hpp"

#include "core/constants/service_config.hpp"

#include <QDebug>
#include <QDesktopServices>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <qcoro/qcorosignal.h>

namespace zelvik::app {

namespace {

// The outermost page stack above `context`, else the first one in its window.
QQuickItem* rootPageStack(QQuickItem* context) {
    QQuickItem* found = nullptr;
    // Goes on to the top instead of stopping at the first hit, so the last match, the outermost
    // stack, wins. The type is matched by name because its C++ class is not public Qt API.
    for (QQuickItem* item = context->parentItem(); item; item = item->parentItem())
        if (item->inherits("QQuickStackView")) found = item;
    if (found || !context->window()) return found;
    // Breadth first, so among the stacks in the window the one nearest the root is found first.
    QList<QQuickItem*> queue{context->window()->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        if (item->inherits("QQuickStackView")) return item;
        queue.append(item->childItems());
    }
    return nullptr;
}

// Fires `closed` once the pushed page has left the stack (its depth fell below the page's) or
// the page or the stack is gone.
class PageClosedWatch : public QObject {
    Q_OBJECT
public:
    // The depth is the one read after the push, so it counts the page itself. If the page made it
    // 2, a pop to 1 closes the watch, while another page on top, giving 3, does not. The
    // string-based connect is needed because the stack's C++ type is not available here.
    PageClosedWatch(QQuickItem* stack, QQuickItem* page, int depth) : m_depth(depth) {
        connect(stack, SIGNAL(depthChanged()), this, SLOT(depthChanged()));
        connect(stack, &QObject::destroyed, this, &PageClosedWatch::finish);
        connect(page, &QObject::destroyed, this, &PageClosedWatch::finish);
        m_stack = stack;
    }
    bool isClosed() const { return m_closed; }
Q_SIGNALS:
    void closed();
private Q_SLOTS:
    void depthChanged() {
        if (m_stack && m_stack->property("depth").toInt() < m_depth) finish();
    }
    void finish() {
        // Several of the connected signals can arrive for one closing, such as the depth change
        // followed by the page's destruction; closed is emitted for the first.
        if (m_closed) return;
        m_closed = true;
        Q_EMIT closed();
    }

private:
    QPointer<QQuickItem> m_stack;
    int m_depth;
    bool m_closed = false;
};

// Pushes the trailer page on the root stack and waits for it to close. False when the page
// could not be made, so that nothing half-built is pushed.
QCoro::Task<bool> pushAndAwaitPop(QPointer<QQuickItem> context, QUrl page, QString videoKey, QString title) {
    // The context must not be null, as the search starts from its parent; play checks that before
    // calling.
    QPointer<QQuickItem> stack = rootPageStack(context);
    QQmlEngine* engine = stack ? qmlEngine(stack) : nullptr;
    if (!engine) co_return false;
    // Parented to the stack, which makes the page from it and keeps it until the page closes.
    QPointer<QQmlComponent> component = new QQmlComponent(engine, page, QQmlComponent::PreferSynchronous, stack);
    // A component that is still loading counts as a failure too, because the push below needs it
    // at once.
    if (!component->isReady()) {
        qDebug().noquote() << "[trailer]" << component->errorString().trimmed();
        delete component;
        co_return false;
    }
    // toScriptValue wraps without taking the objects over, unlike newQObject.
    QJSEngine::setObjectOwnership(component, QJSEngine::CppOwnership);
    QJSValue view = engine->toScriptValue(static_cast<QObject*>(stack.data()));
    QJSValue properties = engine->newObject();
    properties.setProperty(QStringLiteral("videoKey"), videoKey);
    properties.setProperty(QStringLiteral("title"), title);
    // Calls the stack's own push method through the script engine, with the component and the
    // page's initial properties as arguments. It returns the new item, or an error or no item when
    // the page could not be made.
    QJSValue pushed = view.property(QStringLiteral("push"))
                          .callWithInstance(view, {engine->toScriptValue(static_cast<QObject*>(component.data())), properties});
    auto* item = qobject_cast<QQuickItem*>(pushed.toQObject());
    if (pushed.isError() || !item) {
        delete component;
        co_return false;
    }
    {
        // Created after the push, so the depth it reads already includes the page. The enclosing
        // block ends the watch before the component is disposed of.
        PageClosedWatch watch(stack, item, stack->property("depth").toInt());
        auto closing = qCoro(&watch, &PageClosedWatch::closed);
        co_await closing;
    }
    // The component is a child of the stack, so it may already be gone if the stack was what
    // closed.
    if (component) component->deleteLater();
    co_return true;
}

}  // namespace

UrlLauncherExternalLauncher::UrlLauncherExternalLauncher(OpenUrl openUrl) : m_openUrl(std::move(openUrl)) {
    // A caller can supply its own opener; an empty one falls back to the desktop's.
    if (!m_openUrl) m_openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QCoro::Task<bool> UrlLauncherExternalLauncher::open(QUrl uri) {
    // Anything but an https URL with a host is turned down before the opener is called, so no
    // other scheme reaches the desktop's handlers.
    if (!uri.isValid() || uri.scheme() != QLatin1String("https") || uri.host().isEmpty()) co_return false;
    try {
        co_return m_openUrl(uri);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[trailer] Opening the watch page failed:" << e.what();
    }
    co_return false;
}

DefaultTrailerLauncher::DefaultTrailerLauncher(std::shared_ptr<ExternalLauncher> externalLauncher,
                                               bool inAppPlayback, QUrl trailerPage)
    : m_external(std::move(externalLauncher)), m_inAppPlayback(inAppPlayback), m_trailerPage(std::move(trailerPage)) {}

QUrl DefaultTrailerLauncher::watchPageUrl(const std::string& key) {
    QUrl url(QStringLiteral("https://www.youtube.com/watch"));
    // The key is percent-encoded so that it stays a single value: "a&b" becomes "a%26b" and cannot
    // begin a second parameter. Strict mode takes the text as already encoded.
    url.setQuery(QStringLiteral("v=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(key))),
                 QUrl::StrictMode);
    return url;
}

QCoro::Task<> DefaultTrailerLauncher::play(QQuickItem* context, QString title, VideoItem video) {
    // Copies: the launcher may be replaced while the page is open.
    std::shared_ptr<ExternalLauncher> external = m_external;
    const QUrl page = m_trailerPage;
    QPointer<QQuickItem> caller(context);
    if (video.isYouTube() && m_inAppPlayback) {
        // With the caller gone or its window hidden nothing is opened, not even the watch page, as
        // there is no one left to show it to.
        if (!caller || !caller->window() || !caller->window()->isVisible()) co_return;
        auto pushing = pushAndAwaitPop(caller, page, QString::fromStdString(video.key), title);
        // True arrives once the page has closed, and the trailer is then done. False means no page
        // was shown, and control goes on to the watch page.
        if (co_await pushing) co_return;
        qDebug().noquote() << "[trailer] The trailer page could not be opened; opening the watch page instead";
    }
    try {
        auto opening = external->open(watchPageUrl(video.key));
        co_await opening;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[trailer] Opening the watch page failed:" << e.what();
    }
}

TrailerProviders::TrailerProviders(QObject* parent)
    : QObject(parent),
      m_external(std::make_shared<UrlLauncherExternalLauncher>()),
      m_embedBaseUrl(QString::fromStdString(ServiceConfig::buildDefaults().trailerEmbedUrl)) {}

TrailerProviders* TrailerProviders::create(QQmlEngine* engine, QJSEngine*) {
    // An instance stored on the engine beforehand is used in place of a new one. It is marked as
    // owned by C++ because the QML engine would otherwise delete the singleton it gets from here.
    if (auto* own = qobject_cast<TrailerProviders*>(engine->property(kEngineProperty).value<QObject*>())) {
        QJSEngine::setObjectOwnership(own, QJSEngine::CppOwnership);
        return own;
    }
    return new TrailerProviders();
}

void TrailerProviders::setExternalLauncher(std::shared_ptr<ExternalLauncher> launcher) {
    // Affects launchers made from now on; one that is already playing holds its own copy of the
    // previous pointer.
    m_external = std::move(launcher);
}

std::shared_ptr<TrailerLauncher> TrailerProviders::trailerLauncher() const {
    // The override replaces the whole launcher, so the external one set above plays no part then.
    if (m_trailerOverride) return m_trailerOverride;
    return std::make_shared<DefaultTrailerLauncher>(m_external, true);
}

QQmlComponent* TrailerProviders::trailerSurface() const { return qobject_cast<QQmlComponent*>(m_surface.data()); }

void TrailerProviders::setEmbedBaseUrl(const QString& url) {
    // Without this test, setting the same value again would notify bindings for nothing.
    if (m_embedBaseUrl == url) return;
    m_embedBaseUrl = url;
    Q_EMIT embedBaseUrlChanged();
}

void TrailerProviders::setTrailerSurface(QQmlComponent* surface) {
    if (m_surface == surface) return;
    m_surface = surface;
    Q_EMIT trailerSurfaceChanged();
}

namespace {

QCoro::Task<> playThenCall(std::shared_ptr<TrailerLauncher> launcher, QPointer<QQuickItem> context, QString title,
                           VideoItem video, QJSValue done) {
    // The launcher is held by value, so it outlives a replacement in the provider while the page
    // is open. An exception is logged here so that the callback below still runs.
    try {
        auto playing = launcher->play(context, std::move(title), std::move(video));
        co_await playing;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[trailer] Playing the trailer failed:" << e.what();
    }
    // Called after success and failure alike, which lets the script restore its state in one
    // place. An omitted callback is not callable and is skipped.
    if (done.isCallable()) done.call();
}

}  // namespace

void TrailerProviders::play(QQuickItem* context, const QString& title, const QVariantMap& video, const QJSValue& done) {
    VideoItem item{video.value(QStringLiteral("key")).toString().toStdString(),
                   video.value(QStringLiteral("site"), QStringLiteral("YouTube")).toString().toStdString(),
                   video.value(QStringLiteral("type"), QStringLiteral("Trailer")).toString().toStdString()};
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, so this call returns at the first suspension and done reports the end.
    playThenCall(trailerLauncher(), context, title, std::move(item), done);
}

}  // namespace zelvik::app

#include "trailer_launcher.moc"
