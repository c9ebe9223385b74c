// The library pages' view of the local lists: the watch history or My List as poster-grid rows,
// following their state holders (which reload on every change of their box), the history's
// Clear, and the pages' texts.
#pragma once

#include "core/models/media_item_list_model.hpp"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class HistoryNotifier;
class FavoritesNotifier;
class AnilistAuthNotifier;
class AnilistListNotifier;

// historyListProvider and favoritesListProvider as start-up hands them to QML.
class LibraryProviders : public QObject {
    Q_OBJECT
public:
    LibraryProviders(HistoryNotifier* history, FavoritesNotifier* favorites, QObject* parent = nullptr);

    HistoryNotifier* history() const { return m_history; }
    FavoritesNotifier* favorites() const { return m_favorites; }
    // The AniList page's holders: the link and the list.
    void setAnilist(AnilistAuthNotifier* auth, AnilistListNotifier* list) {
        m_anilistAuth = auth;
        m_anilistList = list;
    }
    AnilistAuthNotifier* anilistAuth() const { return m_anilistAuth; }
    AnilistListNotifier* anilistList() const { return m_anilistList; }

    static constexpr const char* kEngineProperty = "zelvikLibraryProviders";

private:
    HistoryNotifier* m_history;  // the container's, which outlive the QML engine
    FavoritesNotifier* m_favorites;
    AnilistAuthNotifier* m_anilistAuth = nullptr;
    AnilistListNotifier* m_anilistList = nullptr;
};

// "1 Title", "3 Titles", "3 nội dung", "3 部作品": My List's badge in `locale`'s language.
QString myListBadge(int count, const QString& locale);

class LibraryListModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // "history" or "favorites"; set once.
    Q_PROPERTY(QString list READ list WRITE setList NOTIFY listChanged)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(zelvik::app::MediaItemListModel* items READ items CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    explicit LibraryListModel(QObject* parent = nullptr);

    // For tests and hosts without an engine property.
    void setProviders(LibraryProviders* providers);

    QString list() const { return m_list; }
    void setList(const QString& list);
    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    MediaItemListModel* items() const { return m_items; }
    int count() const { return m_items->count(); }
    // title, empty, and for history watchedSuffix and clear; badge: the header's count text.
    QVariantMap texts() const;

    // Empties the watch history (and every saved playback position with it).
    Q_INVOKABLE void clearHistory();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void listChanged();
    void localeChanged();
    void countChanged();
    void textsChanged();

private:
    void attach();
    void reload();

    QPointer<LibraryProviders> m_providers;
    QMetaObject::Connection m_connection;
    MediaItemListModel* m_items;
    QString m_list = QStringLiteral("history");
    QString m_locale = QStringLiteral("en");
    bool m_complete = false;
};

}  // namespace zelvik::app
