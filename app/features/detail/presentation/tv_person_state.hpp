// The person page's state: the person's details (kept 300 s by the app's providers), their
// filmography in the chosen order (sorted once per list and order) and the page's texts.
#pragma once

#include "core/models/media_item.hpp"
#include "core/navigation/app_type_components.hpp"

#include "features/detail/providers/detail_provider.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

class QQmlComponent;

namespace zelvik::app {

class TvPersonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 personId MEMBER m_personId NOTIFY changed)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY changed)
    // "loading", "error" (errorText: the failure, or "Person not found") or "ready"
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // name, profileUrl, badges [{text, accent}], biography, countText, credits (item maps)
    Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
    Q_PROPERTY(QVariantList sortOptions READ sortOptions NOTIFY changed)
    Q_PROPERTY(QString sortCode READ sortCode WRITE setSortCode NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

public:
    explicit TvPersonState(QObject* parent = nullptr);
    ~TvPersonState() override;

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    QString status() const;
    QString errorText() const;
    QVariantMap view() const;
    QVariantList sortOptions() const;
    QString sortCode() const { return m_sortCode; }
    void setSortCode(const QString& code);
    QVariantMap texts() const;

    // Starts following the person; `page` finds the app's providers.
    Q_INVOKABLE void open(QQuickItem* page);
    // The component of an App page type (this page itself, the person page, the AniList link
    // page), looked up by name: the page files cannot name each other without a cycle.
    Q_INVOKABLE QQmlComponent* screenComponent(const QString& type);

Q_SIGNALS:
    void changed();

private:
    AppTypeComponents m_screens{this};
    const std::vector<MediaItem>& sortedCredits() const;

    QPointer<DetailProviders> m_providers;
    QPointer<LoadState> m_load;
    qint64 m_personId = 0;
    bool m_acquired = false;
    QString m_locale = QStringLiteral("en");
    QString m_sortCode = QStringLiteral("newest");
    // The last sort: its result, the list it was made from and the order.
    mutable std::vector<MediaItem> m_sortCache;
    mutable const std::vector<MediaItem>* m_sortCacheSource = nullptr;
    mutable QString m_sortCacheCode;
    mutable bool m_sortCached = false;
};

}  // namespace zelvik::app
