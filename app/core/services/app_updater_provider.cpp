/*
 * Bridges QML and the C++ updater service: a check started from QML runs as a coroutine, and its
 * result is turned into a plain map and passed to a JavaScript callback. The service is looked up
 * through m_source at the start of each check, so a rebuilt one is picked up without touching the
 * provider. Start-up's provider is found through an engine property; without one, a provider with
 * an empty source answers checks with an error.
 */
#include "core/services/app_updater_provider.hpp"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

#include <cmath>

#include "core/services/app_updater_service.hpp"

namespace zelvik::app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

const char* statusName(UpdateCheckStatus status) {
    switch (status) {
    case UpdateCheckStatus::upToDate: return "upToDate";
    case UpdateCheckStatus::updateAvailable: return "updateAvailable";
    case UpdateCheckStatus::skipped: return "skipped";
    case UpdateCheckStatus::error: return "error";
    }
    return "error";
}

// The arguments are taken by value because they must outlive the caller while the check is
// awaited: the shared_ptr keeps this updater alive even if the container replaces it, and the
// QPointer turns null if the provider is deleted, in which case the callback is dropped.
QCoro::Task<> checkThenCall(std::shared_ptr<AppUpdaterService> updater, bool force, QPointer<QObject> owner,
                            QJSValue done) {
    UpdateCheckResult result{UpdateCheckStatus::error, std::nullopt, std::string("no application updater")};
    if (updater) {
        auto checking = updater->checkForUpdate(force);
        result = co_await checking;
    }
    QJSEngine* js = owner ? qjsEngine(owner) : nullptr;
    if (js && done.isCallable()) done.call({js->toScriptValue(AppUpdaterProvider::toVariant(result))});
}

}  // namespace

AppUpdaterProvider::AppUpdaterProvider(Source source, QObject* parent) : QObject(parent), m_source(std::move(source)) {}

AppUpdaterProvider* AppUpdaterProvider::of(QQmlEngine* engine) {
    return engine ? qobject_cast<AppUpdaterProvider*>(engine->property(kEngineProperty).value<QObject*>()) : nullptr;
}

std::shared_ptr<AppUpdaterService> AppUpdaterProvider::service() const { return m_source ? m_source() : nullptr; }

AppUpdaterProvider* AppUpdaterProvider::create(QQmlEngine* engine, QJSEngine*) {
    if (auto* own = of(engine)) {
        // QML takes ownership of a singleton returned from create() unless told otherwise, and
        // would then delete an object that C++ owns.
        QJSEngine::setObjectOwnership(own, QJSEngine::CppOwnership);
        return own;
    }
    return new AppUpdaterProvider(Source{});
}

void AppUpdaterProvider::checkForUpdate(bool force, const QJSValue& done) {
    checkThenCall(service(), force, this, done);
}

QVariantMap AppUpdaterProvider::toVariant(const UpdateCheckResult& result) {
    QVariantMap out{{"status", QString::fromLatin1(statusName(result.status))}};
    if (result.error) out["error"] = text(*result.error);
    if (result.manifest) {
        const UpdateManifest& m = *result.manifest;
        // Numbers go out as double, the number type of JavaScript; dmgUrl and zipUrl are left out,
        // so they do not survive a round trip through manifestFromVariant().
        QVariantMap platforms;
        for (const auto& [name, info] : m.platforms)
            platforms[text(name)] = QVariantMap{{"url", text(info.url)},
                                                {"sha256", text(info.sha256)},
                                                {"size", static_cast<double>(info.size)},
                                                {"filename", text(info.filename)}};
        out["manifest"] = QVariantMap{{"version", text(m.version)},
                                      {"buildNumber", static_cast<double>(m.buildNumber)},
                                      {"changelog", text(m.changelog)},
                                      {"platforms", platforms}};
    }
    return out;
}

UpdateManifest AppUpdaterProvider::manifestFromVariant(const QVariantMap& map) {
    auto textOf = [](const QVariant& v) { return v.toString().toStdString(); };
    // An absent or non-numeric value, NaN and infinity give the fallback; a fraction is cut
    // towards zero, so 41.9 reads 41.
    auto wholeOf = [](const QVariant& v, std::int64_t fallback) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok && std::isfinite(d) ? static_cast<std::int64_t>(d) : fallback;
    };
    UpdateManifest m;
    // Assigned only when present, since an absent key would give an empty text and overwrite the
    // default "0.0.0".
    if (map.contains(QStringLiteral("version"))) m.version = textOf(map.value(QStringLiteral("version")));
    m.buildNumber = wholeOf(map.value(QStringLiteral("buildNumber")), 1);
    m.changelog = textOf(map.value(QStringLiteral("changelog")));
    const QVariantMap platforms = map.value(QStringLiteral("platforms")).toMap();
    for (auto it = platforms.begin(); it != platforms.end(); ++it) {
        const QVariantMap e = it.value().toMap();
        UpdatePlatformInfo info;
        info.url = textOf(e.value(QStringLiteral("url")));
        info.sha256 = textOf(e.value(QStringLiteral("sha256")));
        info.size = wholeOf(e.value(QStringLiteral("size")), 0);
        info.filename = textOf(e.value(QStringLiteral("filename")));
        m.platforms[it.key().toStdString()] = std::move(info);
    }
    return m;
}

}  // namespace zelvik::app
