// The update dialog's state and the sequence of one update: download the package of this
// platform with a new cancellation token per attempt, check its SHA-256, hand it to the
// installer. Every change after a wait first checks that the dialog is still shown; dismissing
// the dialog cancels the latest download only.
#pragma once

#include "core/services/app_updater_service.hpp"

#include <QJSValue>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvik::app {

class CancelToken;

// "0 B" below one byte; else one decimal and B, KB, MB or GB (1536 -> "1.5 KB").
QString formatFileSize(std::int64_t bytes);
// The text without a leading "Exception:" and the blanks after it.
QString withoutExceptionLead(const QString& text);

class UpdateDialogModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // { version, buildNumber, changelog, platforms: { name: { url, sha256, size, filename } } }
    Q_PROPERTY(QVariantMap manifest READ manifestMap WRITE setManifest NOTIFY manifestChanged)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)
    Q_PROPERTY(QString version READ version NOTIFY manifestChanged)
    // "1.5 KB"; empty without a platform entry or a size above 0.
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY manifestChanged)
    // The changelog, or the standard line when it is empty.
    Q_PROPERTY(QString changelog READ changelog NOTIFY manifestChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY stateChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    // The installer came back without ending the program (no application bundle to replace).
    Q_PROPERTY(bool installerReturned READ installerReturned NOTIFY stateChanged)
    // Attempts that made a cancellation token so far.
    Q_PROPERTY(int attempts READ attempts NOTIFY stateChanged)

public:
    using Source = std::function<std::shared_ptr<AppUpdaterService>()>;

    explicit UpdateDialogModel(QObject* parent = nullptr);
    ~UpdateDialogModel() override;

    // The updater to use; made in QML, the model takes the app's (AppUpdaterProvider).
    void setSource(Source source) { m_source = std::move(source); }
    void classBegin() override {}
    void componentComplete() override;

    QVariantMap manifestMap() const { return m_manifestMap; }
    void setManifest(const QVariantMap& manifest);
    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    QVariantMap texts() const;
    QString version() const { return QString::fromStdString(m_manifest.version); }
    QString sizeText() const;
    QString changelog() const;
    bool isUpdating() const { return m_isUpdating; }
    double downloadProgress() const { return m_downloadProgress; }
    QString statusText() const { return m_statusText; }
    bool hasError() const { return m_errorText.has_value(); }
    QString errorText() const { return m_errorText.value_or(QString()); }
    bool installerReturned() const { return m_installerReturned; }
    int attempts() const { return m_attempts; }
    // This platform's entry of the manifest (_effectivePlatformInfo).
    std::optional<UpdatePlatformInfo> platformEntry() const;
    const std::shared_ptr<CancelToken>& cancelToken() const { return m_cancelToken; }

    // _startUpdate: one attempt, from the platform check on.
    Q_INVOKABLE void startUpdate();
    // Stores the version as skipped, then calls `done` if the dialog is still shown.
    Q_INVOKABLE void skipVersion(const QJSValue& done = QJSValue());
    // The dialog has gone: the latest download token is cancelled ("Dialog dismissed") and
    // nothing is shown any more.
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE QString formatSize(double bytes) const;

    // The same as startUpdate and skipVersion, awaitable.
    QCoro::Task<> runUpdate();
    QCoro::Task<> runSkip();

Q_SIGNALS:
    void manifestChanged();
    void localeChanged();
    void stateChanged();

private:
    QString text(const char* key) const;
    void setStatus(double progress, QString status);
    std::shared_ptr<AppUpdaterService> service() const;

    Source m_source;
    QVariantMap m_manifestMap;
    UpdateManifest m_manifest;
    QString m_locale = QStringLiteral("en");
    bool m_shown = true;
    bool m_isUpdating = false;
    double m_downloadProgress = 0;
    QString m_statusText;
    std::optional<QString> m_errorText;
    bool m_installerReturned = false;
    int m_attempts = 0;
    std::shared_ptr<CancelToken> m_cancelToken;
};

}  // namespace zelvik::app
