// The IPTV page's view of its holder: the state as properties, the shown channels as a list
// model, the page's texts and the holder's operations. The page owns the holder.
#pragma once

#include "features/iptv/providers/iptv_provider.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace zelvik::app {

// The channels a page shows, in playlist order. Roles: name, group, number (empty when none),
// logo (an http(s) address or empty).
class IptvChannelListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, GroupRole, NumberRole, LogoRole };

    explicit IptvChannelListModel(QObject* parent = nullptr);

    void setChannels(std::shared_ptr<const IptvChannelList> channels, std::vector<int> shown);
    int count() const { return static_cast<int>(m_shown.size()); }
    const IptvChannel* channelAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::shared_ptr<const IptvChannelList> m_channels;
    std::vector<int> m_shown;
};

class IptvModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QStringList groups READ groups NOTIFY changed)
    Q_PROPERTY(QString selectedGroup READ selectedGroup NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)
    Q_PROPERTY(zelvik::app::IptvChannelListModel* channels READ channels CONSTANT)

public:
    explicit IptvModel(QObject* parent = nullptr);
    ~IptvModel() override;

    void setProvider(IptvProvider* provider);
    IptvNotifier* notifier() const { return m_notifier.get(); }

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    bool available() const { return m_notifier != nullptr; }
    QStringList groups() const { return m_groups; }
    QString selectedGroup() const;
    QString searchQuery() const;
    bool isLoading() const;
    QString error() const;
    QVariantMap texts() const;
    IptvChannelListModel* channels() const { return m_channels; }

    Q_INVOKABLE void loadChannels(bool forceRefresh);
    Q_INVOKABLE void selectGroup(const QString& group);
    Q_INVOKABLE void setSearchQuery(const QString& query);
    // Opens the shown channel at `row` from `context`'s page; true when the player was asked for.
    Q_INVOKABLE bool openChannel(int row, QQuickItem* context);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void localeChanged();
    void changed();

private:
    void stateChanged();

    QPointer<IptvProvider> m_provider;
    std::unique_ptr<IptvNotifier> m_notifier;
    IptvChannelListModel* m_channels;
    QStringList m_groups;
    QString m_locale = QStringLiteral("en");
};

}  // namespace zelvik::app
