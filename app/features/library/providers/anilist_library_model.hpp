// The AniList page's view of the linked account's list: one status at a time as poster-grid
// rows, the link as "linked or not", the header's count, Refresh and "+1 Ep". It follows the
// AniList link and list holders, which own every load and save.
#pragma once

#include "core/anilist/anilist_models.hpp"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelvik::app {

class AnilistAuthNotifier;
class AnilistListNotifier;
class LibraryProviders;

// "8" for 8.0, "7.5" for 7.5: a whole score without decimals, any other with one, rounded.
QString anilistScoreText(double score);
// "Ep 3 / 12", "Tập 0 / ?", "第 3 / 12 集": watched episodes over the total ("?" unknown).
QString anilistProgressText(std::optional<std::int64_t> progress, std::optional<std::int64_t> total,
                            const QString& locale);

// The entries of one status. Roles: item (the anime's map form with "poster_url"), title,
// score (the badge text; empty when none or 0), progress (the progress text), mediaId.
// A list of the same length updates rows in place, and one that only lost entries removes
// their rows, so that delegates and focus stay where they are.
class AnilistEntryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, TitleRole, ScoreRole, ProgressRole, MediaIdRole };

    explicit AnilistEntryListModel(QObject* parent = nullptr);

    void setEntries(std::vector<AniListMediaEntry> entries, const QString& locale);
    int count() const { return static_cast<int>(m_entries.size()); }
    const AniListMediaEntry* entryAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<AniListMediaEntry> m_entries;
    QString m_locale;
};

class AnilistLibraryModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    // A viewer and an access token are both present.
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    Q_PROPERTY(QString viewerName READ viewerName NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // Index of the selected status in `statuses`.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    // [{ label }] in AniList's order, in the page's language.
    Q_PROPERTY(QVariantList statuses READ statuses NOTIFY localeChanged)
    // The header's count of the selected status ("1 Title", "3 Titles", ...).
    Q_PROPERTY(QString badge READ badge NOTIFY changed)
    // The empty status: its label, " — " and the zero count.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)
    Q_PROPERTY(zelvik::app::AnilistEntryListModel* entries READ entries CONSTANT)

public:
    explicit AnilistLibraryModel(QObject* parent = nullptr);

    // For tests and hosts without an engine property.
    void setProviders(LibraryProviders* providers);

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    bool linked() const;
    QString viewerName() const;
    bool isLoading() const;
    int selectedIndex() const { return m_selected; }
    QVariantList statuses() const;
    QString badge() const;
    QString emptyText() const;
    QVariantMap texts() const;
    AnilistEntryListModel* entries() const { return m_entries; }

    Q_INVOKABLE void selectStatus(int index);
    // A forced reload; nothing while one runs.
    Q_INVOKABLE void refresh();
    // Marks the next episode of the entry at `row` watched, counted from the list as it is now.
    Q_INVOKABLE void addEpisode(int row);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void localeChanged();
    void changed();

private:
    void attach();
    void reload();

    QPointer<LibraryProviders> m_providers;
    QPointer<AnilistAuthNotifier> m_auth;
    QPointer<AnilistListNotifier> m_list;
    std::vector<QMetaObject::Connection> m_connections;
    AnilistEntryListModel* m_entries;
    QString m_locale = QStringLiteral("en");
    int m_selected = 0;
};

}  // namespace zelvik::app
