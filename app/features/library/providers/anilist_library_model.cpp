/*
 * Turns one status of the linked account's AniList list into rows and texts for a QML page.
 * AnilistLibraryModel listens to the link and list holders; their change signals, a new language
 * and a new status all end in reload(), which hands the chosen entries to the row model and then
 * announces the new values. User actions go the other way: they start a task on the list holder
 * and do not wait for it, so its effect reaches the page through the holder's next change signal.
 */
#include "features/library/providers/anilist_library_model.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "core/models/media_item_list_model.hpp"
#include "features/library/providers/library_model.hpp"
#include "l10n/text_table.hpp"

#include <QDebug>
#include <QQmlEngine>

#include <cmath>

namespace zelvik::app {

namespace {

constexpr KeyedText kAnilistTexts[] = {
    {"inviteTitle", {"Connect your AniList account", "Kết nối tài khoản AniList của bạn", "连接你的 AniList 账户"}},
    {"inviteText",
     {"Sync your watch lists and progress across devices.", "Đồng bộ danh sách và tiến độ xem giữa các thiết bị.",
      "跨设备同步你的观看列表和进度。"}},
    {"inviteButton", {"Connect AniList", "Kết nối AniList", "连接 AniList"}},
    {"refresh", {"Refresh", "Làm mới", "刷新"}},
    {"plusOne", {"+1 Ep", "+1 Tập", "+1 集"}},
};

// Takes the task by value so that this coroutine's frame keeps it after the caller has dropped the
// returned one. Nobody awaits the outcome, so a failure is caught and logged here. `what` is read
// after the suspension and must outlive it, as the string literals passed below do.
QCoro::Task<> inBackground(QCoro::Task<> task, const char* what) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[anilist-library]" << what << "failed:" << e.what();
    }
}

}  // namespace

// Only a score that is whole before rounding loses its decimal: 8.0 gives "8", but 7.96 gives
// "8.0".
QString anilistScoreText(double score) {
    if (score == std::floor(score)) return QString::number(static_cast<long long>(score));
    return QString::number(score, 'f', 1);
}

QString anilistProgressText(std::optional<std::int64_t> progress, std::optional<std::int64_t> total,
                            const QString& locale) {
    const QString counts = QString::number(progress.value_or(0)) + QStringLiteral(" / ") +
                           (total ? QString::number(*total) : QStringLiteral("?"));
    if (locale.startsWith(QLatin1String("zh"))) return QStringLiteral("第 ") + counts + QStringLiteral(" 集");
    if (locale.startsWith(QLatin1String("vi"))) return QStringLiteral("Tập ") + counts;
    return QStringLiteral("Ep ") + counts;
}

// ---- AnilistEntryListModel ----------------------------------------------------------------

AnilistEntryListModel::AnilistEntryListModel(QObject* parent) : QAbstractListModel(parent) {}

// Chooses between three updates: an equal length overwrites in place, a pure removal takes out
// single rows, and anything else resets the model. The first leaves the count as it was and so
// does not emit countChanged.
void AnilistEntryListModel::setEntries(std::vector<AniListMediaEntry> entries, const QString& locale) {
    const bool localeChanged = locale != m_locale;
    m_locale = locale;
    const std::size_t before = m_entries.size();
    if (entries.size() == before) {
        m_entries = std::move(entries);
        if (before > 0) Q_EMIT dataChanged(index(0), index(static_cast<int>(before) - 1));
        return;
    }
    // Only entries gone, the others in their order: remove those rows.
    if (entries.size() < before && !localeChanged) {
        std::vector<int> gone;
        // Walks the old rows and the new entries together, matching by mediaId. With old ids 10,
        // 20, 30, 40 and new ids 10, 30, rows 1 and 3 land in `gone` and `next` ends at 2.
        std::size_t next = 0;
        for (std::size_t row = 0; row < before; ++row) {
            if (next < entries.size() && entries[next].mediaId == m_entries[row].mediaId) {
                ++next;
                continue;
            }
            gone.push_back(static_cast<int>(row));
        }
        // Reaching the end means that all new entries were met in the old order. New ids 30, 10
        // would stop at next = 1 and fall through to the reset.
        if (next == entries.size()) {
            // Removal runs from the highest row down, so that the smaller row numbers still
            // waiting in `gone` stay valid.
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                beginRemoveRows({}, *it, *it);
                m_entries.erase(m_entries.begin() + *it);
                endRemoveRows();
            }
            m_entries = std::move(entries);  // the kept rows' new values
            if (!m_entries.empty()) Q_EMIT dataChanged(index(0), index(count() - 1));
            Q_EMIT countChanged();
            return;
        }
    }
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    Q_EMIT countChanged();
}

// The pointer reaches into the row vector and is good only until the next setEntries().
const AniListMediaEntry* AnilistEntryListModel::entryAt(int row) const {
    if (row < 0 || row >= count()) return nullptr;
    return &m_entries[static_cast<std::size_t>(row)];
}

int AnilistEntryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant AnilistEntryListModel::data(const QModelIndex& index, int role) const {
    const AniListMediaEntry* entry = entryAt(index.row());
    if (!entry) return {};
    switch (role) {
        case ItemRole: return posterItemToQml(entry->media);
        case TitleRole: return QString::fromStdString(entry->media.title);
        case ScoreRole: return entry->score && *entry->score > 0 ? anilistScoreText(*entry->score) : QString();
        case ProgressRole: return anilistProgressText(entry->progress, entry->episodes, m_locale);
        case MediaIdRole: return QVariant::fromValue<qint64>(entry->mediaId);
    }
    return {};
}

QHash<int, QByteArray> AnilistEntryListModel::roleNames() const {
    return {{ItemRole, "item"}, {TitleRole, "title"}, {ScoreRole, "score"}, {ProgressRole, "progress"},
            {MediaIdRole, "mediaId"}};
}

// ---- AnilistLibraryModel ------------------------------------------------------------------

AnilistLibraryModel::AnilistLibraryModel(QObject* parent)
    : QObject(parent), m_entries(new AnilistEntryListModel(this)) {}

void AnilistLibraryModel::setProviders(LibraryProviders* providers) {
    m_providers = providers;
    attach();
}

void AnilistLibraryModel::componentComplete() {
    if (m_providers) return;
    if (QQmlEngine* engine = qmlEngine(this))
        m_providers = qobject_cast<LibraryProviders*>(engine->property(LibraryProviders::kEngineProperty).value<QObject*>());
    attach();
}

// Old connections go first, since attaching again would otherwise run reload() twice per change.
// The closing reload() also runs without holders, which clears rows left from earlier ones.
void AnilistLibraryModel::attach() {
    for (const auto& c : m_connections) disconnect(c);
    m_connections.clear();
    m_auth = m_providers ? m_providers->anilistAuth() : nullptr;
    m_list = m_providers ? m_providers->anilistList() : nullptr;
    if (m_auth) m_connections.push_back(connect(m_auth, &AnilistAuthNotifier::changed, this, &AnilistLibraryModel::reload));
    if (m_list) m_connections.push_back(connect(m_list, &AnilistListNotifier::changed, this, &AnilistLibraryModel::reload));
    reload();
}

void AnilistLibraryModel::reload() {
    const AniListListStatus status = kAllAniListStatuses[m_selected];
    // An unlinked account shows no rows, whatever the list holder still has. The rows are replaced
    // before `changed` goes out because badge() reads their count.
    m_entries->setEntries(m_list && linked() ? m_list->entriesByStatus(status) : std::vector<AniListMediaEntry>{},
                          m_locale);
    Q_EMIT changed();
}

void AnilistLibraryModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
    // The rows hold their own copy of the language for the progress text, and badge and emptyText
    // are notified by `changed`, so localeChanged alone would leave them stale.
    reload();
}

bool AnilistLibraryModel::linked() const { return m_auth && m_auth->linked(); }
QString AnilistLibraryModel::viewerName() const { return m_auth ? m_auth->viewerName() : QString(); }
bool AnilistLibraryModel::isLoading() const { return m_list && m_list->isLoading(); }

QVariantList AnilistLibraryModel::statuses() const {
    QVariantList out;
    for (AniListListStatus status : kAllAniListStatuses) {
        const std::string_view label = anilistStatusLabel(status, m_locale.toStdString());
        out << QVariantMap{{"label", QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()))}};
    }
    return out;
}

QString AnilistLibraryModel::badge() const { return myListBadge(m_entries->count(), m_locale); }

QString AnilistLibraryModel::emptyText() const {
    return statuses().value(m_selected).toMap().value("label").toString() + QStringLiteral(" — ") +
           myListBadge(0, m_locale);
}

QVariantMap AnilistLibraryModel::texts() const { return localizedTexts(kAnilistTexts, m_locale); }

void AnilistLibraryModel::selectStatus(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kAllAniListStatuses)) || index == m_selected) return;
    m_selected = index;
    reload();
}

void AnilistLibraryModel::refresh() {
    if (!m_list || m_list->isLoading()) return;
    inBackground(m_list->refresh(true), "refresh");
}

void AnilistLibraryModel::addEpisode(int row) {
    const AniListMediaEntry* entry = m_entries->entryAt(row);
    if (!m_list || !entry) return;
    // Missing progress counts as 0, so the first press sends episode 1, and a progress of 3 sends
    // 4. The total is passed along without being compared here.
    inBackground(m_list->scrobbleEpisode(entry->progress.value_or(0) + 1, entry->mediaId, entry->episodes), "+1 episode");
}

}  // namespace zelvik::app
