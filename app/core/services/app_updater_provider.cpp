#include "core/services/app_updater_provider.hpp"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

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

AppUpdaterProvider* AppUpdaterProvider::create(QQmlEngine* engine, QJSEngine*) {
    if (auto* own = qobject_cast<AppUpdaterProvider*>(engine->property(kEngineProperty).value<QObject*>())) {
        QJSEngine::setObjectOwnership(own, QJSEngine::CppOwnership);
        return own;
    }
    return new AppUpdaterProvider(Source{});
}

void AppUpdaterProvider::checkForUpdate(bool force, const QJSValue& done) {
    checkThenCall(m_source ? m_source() : nullptr, force, this, done);
}

QVariantMap AppUpdaterProvider::toVariant(const UpdateCheckResult& result) {
    QVariantMap out{{"status", QString::fromLatin1(statusName(result.status))}};
    if (result.error) out["error"] = text(*result.error);
    if (result.manifest) {
        const UpdateManifest& m = *result.manifest;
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

}  // namespace zelvik::app
