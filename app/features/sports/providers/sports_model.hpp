// The sports page's view of its holder: the state as properties, the shown events as a list
// model, the page's texts and the holder's operations. The page owns the holder (made through
// the sports provider) and it goes with the page.
#pragma once

#include "features/sports/providers/sports_provider.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

class QQuickItem;

namespace zelvik::app {

// The events a page shows, in feed order. Roles: name, league, live, viewers, kickoff (the badge
// text of an event that is not live), sourceCount, thumbnail (an http(s) address or empty).
class SportsEventListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, LeagueRole, LiveRole, ViewersRole, KickoffRole, SourceCountRole, ThumbnailRole };

    explicit SportsEventListModel(QObject* parent = nullptr);

    void setEvents(SportsEventList events, std::vector<int> shown);
    void setClock(std::function<std::int64_t()> nowMs) { m_nowMs = std::move(nowMs); }
    int count() const { return static_cast<int>(m_shown.size()); }
    // The event at `row`; null outside the list.
    const SportsEvent* eventAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    SportsEventList m_events;
    std::vector<int> m_shown;
    std::function<std::int64_t()> m_nowMs;
};

class SportsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString selectedCategory READ selectedCategory NOTIFY changed)
    Q_PROPERTY(QString selectedLeague READ selectedLeague NOTIFY changed)
    Q_PROPERTY(bool liveOnly READ liveOnly NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QStringList leagues READ leagues NOTIFY changed)
    // [{ id, label, icon }] in row order, labels in the page's language.
    Q_PROPERTY(QVariantList categories READ categories NOTIFY localeChanged)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)
    Q_PROPERTY(zelvik::app::SportsEventListModel* events READ events CONSTANT)

public:
    explicit SportsModel(QObject* parent = nullptr);
    ~SportsModel() override;

    // For tests and hosts without an engine property; makes a new holder.
    void setProvider(SportsProvider* provider);
    SportsNotifier* notifier() const { return m_notifier.get(); }

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    bool available() const { return m_notifier != nullptr; }
    QString selectedCategory() const;
    QString selectedLeague() const;
    bool liveOnly() const;
    bool isLoading() const;
    QString error() const;
    QStringList leagues() const { return m_leagues; }
    QVariantList categories() const;
    QVariantMap texts() const;
    SportsEventListModel* events() const { return m_events; }

    Q_INVOKABLE void selectCategory(const QString& id);
    Q_INVOKABLE void selectLeague(const QString& id);
    Q_INVOKABLE void toggleLiveOnly();
    Q_INVOKABLE void refresh();
    // Opens the shown event at `row` from `context`'s page: a live one plays (or tells that it has
    // no streams); one that is not live is ignored. True when the player was asked for.
    Q_INVOKABLE bool openEvent(int row, QQuickItem* context);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void localeChanged();
    void changed();

private:
    void stateChanged();

    QPointer<SportsProvider> m_provider;
    std::unique_ptr<SportsNotifier> m_notifier;
    SportsEventListModel* m_events;
    QStringList m_leagues;
    QString m_locale = QStringLiteral("en");
};

}  // namespace zelvik::app
