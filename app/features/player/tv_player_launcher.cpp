#include "features/player/tv_player_launcher.hpp"

#include "features/player/app_tv_player_environment.hpp"

#include <QQmlEngine>
#include <QQuickItem>

namespace zelvik::app {

namespace {
constexpr const char* kPlayerPageUrl = "qrc:/App/features/player/presentation/TvVideoPlayerPage.qml";
}

TvPlayerLauncher::TvPlayerLauncher(std::function<TvPlayerServices()> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_providers(new TvPlayerProviders(this)) {}

TvPlayerLauncher::~TvPlayerLauncher() = default;

TvPlayerServices TvPlayerLauncher::servicesFor(QQuickItem* page) const {
    TvPlayerServices services = m_services();
    services.providers = m_providers;
    services.dialogHost = page;
    return services;
}

PlayerPage TvPlayerLauncher::page(TvPlayerParams params) {
    auto* request = new TvPlayerRequest(std::move(params), this);
    // The page's property holds it; QML collects it with the page.
    QQmlEngine::setObjectOwnership(request, QQmlEngine::JavaScriptOwnership);
    return {QUrl(QString::fromLatin1(kPlayerPageUrl)), {{"request", QVariant::fromValue<QObject*>(request)}}};
}

bool TvPlayerLauncher::open(QQuickItem* context, TvPlayerParams params) {
    return pushPlayerPage(context, page(std::move(params)));
}

PlayerBuilder TvPlayerLauncher::builder() {
    return [self = QPointer<TvPlayerLauncher>(this)](const QString& title, const std::optional<QString>& subtitle,
                                                     const QString& mediaType, std::vector<PlaybackSource> sources) {
        TvPlayerParams params;
        params.title = title.toStdString();
        if (subtitle) params.subtitle = subtitle->toStdString();
        params.mediaType = mediaType.toStdString();
        params.sources = std::move(sources);
        return self ? self->page(std::move(params)) : PlayerPage{};
    };
}

TvPlayerLauncher* TvPlayerLauncher::of(QObject* item) {
    QQmlEngine* engine = item ? qmlEngine(item) : nullptr;
    return engine ? qobject_cast<TvPlayerLauncher*>(engine->property(kEngineProperty).value<QObject*>()) : nullptr;
}

TvPlayerRequest::TvPlayerRequest(TvPlayerParams params, TvPlayerLauncher* launcher)
    : m_params(std::move(params)), m_launcher(launcher) {}

QObject* TvPlayerRequest::start(QQuickItem* page) {
    if (m_started || !m_launcher || !page) return nullptr;
    m_started = true;
    auto* state = new TvVideoPlayerState(std::move(m_params), makeAppTvPlayerEnvironment(m_launcher->servicesFor(page)),
                                         page);
    QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
    state->setUp();
    return state;
}

}  // namespace zelvik::app
