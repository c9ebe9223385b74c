// What every home stage's state holder shares: the nine inputs' data half as the home screen
// hands them over (the feed, the history row, the live events and the recent channels) read
// into records, and keyed list models through which the stages' lists reach their views.
#pragma once

#include "features/home/providers/home_row_model.hpp"
#include "features/home/providers/home_screen_model.hpp"
#include "features/home/providers/home_stage_rules.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <utility>
#include <vector>

namespace zelvik::app {

// A list of display records, each with a key. A new list is applied row by row by key, so rows
// that stay keep their delegates (and the focus), moved rows move, and an equal list changes
// nothing.
class StageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a home stage")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using Row = std::pair<QString, QVariantMap>;
    enum Role { KeyRole = Qt::UserRole + 1, EntryRole };

    explicit StageListModel(QObject* parent = nullptr);

    void setRows(std::vector<Row> rows);
    int count() const { return int(m_rows.size()); }
    // The record at `row`; an empty map outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE int indexOfKey(const QString& key) const;
    Q_INVOKABLE QStringList keys() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> m_rows;
};

class HomeStageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    Q_PROPERTY(zelvik::app::HomeScreenModel* feed READ feed WRITE setFeed NOTIFY feedChanged)
    Q_PROPERTY(zelvik::app::HomeRowModel* history READ history WRITE setHistory NOTIFY historyChanged)
    Q_PROPERTY(QVariantList liveEvents READ liveEvents WRITE setLiveEvents NOTIFY liveEventsChanged)
    Q_PROPERTY(QVariantList recentChannels READ recentChannels WRITE setRecentChannels NOTIFY recentChannelsChanged)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    // The stage texts in the language of `locale`.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)

public:
    explicit HomeStageModel(QObject* parent = nullptr);

    HomeScreenModel* feed() const { return m_feed; }
    void setFeed(HomeScreenModel* feed);
    HomeRowModel* history() const { return m_history; }
    void setHistory(HomeRowModel* history);
    QVariantList liveEvents() const { return m_events; }
    void setLiveEvents(const QVariantList& events);
    QVariantList recentChannels() const { return m_channels; }
    void setRecentChannels(const QVariantList& channels);
    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    QVariantMap texts() const;

    // The inputs as records; tests set them directly (`feedChanged`: a new feed state object).
    const HomeStageInputs& inputs() const { return m_in; }
    void setInputs(HomeStageInputs inputs, bool feedChanged = true);
    void setStorage(HiveStorageService* storage) { m_storage = storage; }
    HiveStorageService* storage() const;

    // What the stages' cards show of an item: "title", "overview", "key", "mediaType", "year",
    // "rated", "rating", "typeLabel", "posterUrl", "backdropUrl", "previewUrl" (backdrop, else
    // poster), "stillUrl" and "shelfPosterUrl" (the placeholder image when the item has no
    // artwork); addresses http(s) only, else "".
    Q_INVOKABLE QVariantMap itemFacts(const QVariant& item) const;

    void classBegin() override { m_complete = false; }
    void componentComplete() override;

Q_SIGNALS:
    void feedChanged();
    void historyChanged();
    void liveEventsChanged();
    void recentChannelsChanged();
    void localeChanged();

protected:
    // The inputs changed; `feedChanged` when the feed state is a new object.
    virtual void update(bool feedChanged) = 0;
    // The language or the saved progress changed: texts to make again.
    virtual void refreshTexts() {}
    // The event or channel map given at `index` of its input list (undefined outside).
    QVariant eventAt(int index) const { return index >= 0 && index < m_events.size() ? m_events[index] : QVariant(); }
    QVariant channelAt(int index) const {
        return index >= 0 && index < m_channels.size() ? m_channels[index] : QVariant();
    }
    std::string localeCode() const { return m_locale.toStdString(); }
    // The saved share watched of `item`, when the storage knows one.
    std::optional<double> fractionOf(const MediaItem& item) const;

private:
    void changed(bool feedChanged);

    QPointer<HomeScreenModel> m_feed;
    QPointer<HomeRowModel> m_history;
    QVariantList m_events, m_channels;
    QString m_locale = QStringLiteral("en");
    HomeStageInputs m_in;
    HiveStorageService* m_storage = nullptr;
    bool m_complete = true;
    QMetaObject::Connection m_feedConnection, m_playbackConnection, m_historyConnection;
};

// Readers of the home's QML forms of a live event and a channel; unreadable values give none.
std::optional<SportsEvent> stageEventFromQml(const QVariant& value);
std::optional<IptvChannel> stageChannelFromQml(const QVariant& value);

// The view strings as QML text.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace zelvik::app
