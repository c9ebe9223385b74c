/*
 * Shows one of two local lists, picked by name, as poster rows with the page's texts. attach()
 * subscribes to the matching holder, and each of its changes runs reload(), which rebuilds the
 * rows from the holder's items; the row model's count signal then refreshes the badge. Clearing
 * goes to the history holder, and the rows follow when it signals the change.
 */
#include "features/library/providers/library_model.hpp"

#include "core/storage/hive_storage/library_notifiers.hpp"
#include "l10n/text_table.hpp"

#include <QDebug>
#include <QQmlEngine>

namespace zelvik::app {

namespace {

// The watched suffixes begin with a space because texts() appends them straight to the number, as
// in "5 Watched".
constexpr KeyedText kHistoryTexts[] = {
    {"title", {"History", "Lịch sử", "观看记录"}},
    {"watchedSuffix", {" Watched", " nội dung đã xem", " 部已观看"}},
    {"clear", {"Clear", "Xóa", "清空"}},
    {"empty",
     {"No watch history yet. Start watching something!", "Chưa có lịch sử xem. Hãy bắt đầu xem nội dung nào đó!",
      "暂无观看历史，快去挑选感兴趣的内容播放吧！"}},
};

constexpr KeyedText kMyListTexts[] = {
    {"title", {"My List", "Danh sách của tôi", "我的收藏"}},
    {"empty",
     {"Your list is empty. Add movies and shows from detail pages.",
      "Danh sách của bạn đang trống. Hãy thêm phim và chương trình từ trang chi tiết.",
      "暂无收藏内容，去详情页添加喜欢的电影或剧集吧。"}},
};

// The call itself stands inside the try, so a failure before the first suspension is logged as
// well.
QCoro::Task<> clearInBackground(HistoryNotifier* history) {
    try {
        auto clearing = history->clear();
        co_await clearing;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[library] clearing the history failed:" << e.what();
    }
}

}  // namespace

LibraryProviders::LibraryProviders(HistoryNotifier* history, FavoritesNotifier* favorites, QObject* parent)
    : QObject(parent), m_history(history), m_favorites(favorites) {}

QString myListBadge(int count, const QString& locale) {
    const QString n = QString::number(count);
    if (locale.startsWith(QLatin1String("zh"))) return n + QStringLiteral(" 部作品");
    if (locale.startsWith(QLatin1String("vi"))) return n + QStringLiteral(" nội dung");
    return count == 1 ? QStringLiteral("1 Title") : n + QStringLiteral(" Titles");
}

LibraryListModel::LibraryListModel(QObject* parent) : QObject(parent), m_items(new MediaItemListModel(this)) {
    // The badge inside texts() contains the count, so a new count must also refresh the texts.
    connect(m_items, &MediaItemListModel::countChanged, this, [this] {
        Q_EMIT countChanged();
        Q_EMIT textsChanged();
    });
}

void LibraryListModel::setProviders(LibraryProviders* providers) {
    m_providers = providers;
    attach();
}

// Attaches even when setProviders() has already done so, because setList() does not attach before
// completion and the name may have changed in between.
void LibraryListModel::componentComplete() {
    m_complete = true;
    if (m_providers) return attach();
    if (QQmlEngine* engine = qmlEngine(this))
        m_providers = qobject_cast<LibraryProviders*>(engine->property(LibraryProviders::kEngineProperty).value<QObject*>());
    attach();
}

// Drops the earlier subscription first, so the model follows one holder at a time. An unknown list
// name connects nothing and leaves the rows empty.
void LibraryListModel::attach() {
    disconnect(m_connection);
    if (m_providers) {
        if (m_list == QLatin1String("favorites") && m_providers->favorites())
            m_connection = connect(m_providers->favorites(), &FavoritesNotifier::changed, this, &LibraryListModel::reload);
        else if (m_list == QLatin1String("history") && m_providers->history())
            m_connection = connect(m_providers->history(), &HistoryNotifier::changed, this, &LibraryListModel::reload);
    }
    reload();
}

void LibraryListModel::reload() {
    const std::vector<MediaItem>* items = nullptr;
    if (m_providers && m_list == QLatin1String("favorites") && m_providers->favorites())
        items = &m_providers->favorites()->items();
    else if (m_providers && m_list == QLatin1String("history") && m_providers->history())
        items = &m_providers->history()->items();
    m_items->setItems(makeItemList(items ? *items : std::vector<MediaItem>{}));
}

void LibraryListModel::setList(const QString& list) {
    if (list == m_list) return;
    m_list = list;
    Q_EMIT listChanged();
    Q_EMIT textsChanged();
    // Before completion the page's properties are still being assigned, so attaching waits for
    // componentComplete().
    if (m_complete) attach();
}

void LibraryListModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
    Q_EMIT textsChanged();
}

QVariantMap LibraryListModel::texts() const {
    const bool favorites = m_list == QLatin1String("favorites");
    QVariantMap out = favorites ? localizedTexts(kMyListTexts, m_locale) : localizedTexts(kHistoryTexts, m_locale);
    out.insert(QStringLiteral("badge"), favorites ? myListBadge(count(), m_locale)
                                                  : QString::number(count()) + out.value("watchedSuffix").toString());
    return out;
}

void LibraryListModel::clearHistory() {
    if (m_providers && m_providers->history()) clearInBackground(m_providers->history());
}

}  // namespace zelvik::app
