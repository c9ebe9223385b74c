/*
 * Holds one AniList entry while a dialog edits it, then writes it through the app's list. openWith
 * fills the edit state, the select and adjust methods change it, and save or remove hands it to
 * the write coroutine. An edit emits changed, which makes QML read every property again. Once
 * m_saving is set, edits and further writes are ignored.
 */
#include "features/detail/presentation/tv_anilist_entry_editor.hpp"

#include "core/anilist/anilist_list_provider.hpp"
#include "core/models/media_item_list_model.hpp"
#include "core/models/qml_values.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "l10n/text_table.hpp"
#include "main/app_container.hpp"

#include <QDebug>

#include <stdexcept>

namespace zelvik::app {

namespace {

constexpr KeyedText kTexts[] = {
    {"title", {"Edit AniList entry", "Sửa mục AniList", "编辑 AniList 条目"}},
    {"progress", {"Progress", "Tiến độ", "进度"}},
    {"score", {"Score", "Điểm", "评分"}},
    {"remove", {"Remove from list", "Xóa khỏi danh sách", "从列表移除"}},
    {"cancel", {"Cancel", "Hủy", "取消"}},
    {"save", {"Save", "Lưu", "保存"}},
};

}  // namespace

TvAnilistEntryEditor::TvAnilistEntryEditor(QObject* parent) : QObject(parent) {}

TvAnilistEntryEditor::~TvAnilistEntryEditor() { *m_alive = false; }

void TvAnilistEntryEditor::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT changed();
}

QVariantMap TvAnilistEntryEditor::texts() const { return localizedTexts(kTexts, m_locale); }

QVariantList TvAnilistEntryEditor::statuses() const {
    QVariantList out;
    const std::string locale = m_locale.toStdString();
    // The order here is the order of the rows, and selectStatus takes a position in this same
    // array as its index.
    for (AniListListStatus s : kAllAniListStatuses)
        out << QVariantMap{{"label", QString::fromUtf8(anilistStatusLabel(s, locale).data(),
                                                       static_cast<qsizetype>(anilistStatusLabel(s, locale).size()))},
                           {"selected", s == m_edit.status}};
    return out;
}

void TvAnilistEntryEditor::open(QQuickItem* context, const QVariantMap& item, int totalEpisodes, bool withExisting) {
    DetailProviders* providers = DetailProviders::of(context);
    if (!providers) {
        qWarning() << "[detail] the app's providers are not set";
        return;
    }
    std::optional<MediaItem> read = mediaItemFromQml(QVariant(item));
    if (!read) {
        qWarning() << "[detail] the AniList editor got no item";
        return;
    }
    // A count of 12 is passed on as 12, while 0 or a negative count becomes no value.
    openWith(providers->app(), std::move(*read),
             totalEpisodes >= 1 ? std::optional<std::int64_t>(totalEpisodes) : std::nullopt, withExisting);
}

void TvAnilistEntryEditor::openWith(AppContainer& app, MediaItem item, std::optional<std::int64_t> totalEpisodes,
                                    bool withExisting) {
    // The container is borrowed, not owned, so it must outlive the editor. Until it is set, save
    // and remove do nothing.
    m_app = &app;
    m_item = std::move(item);
    // The lookup uses m_item because item has just been moved from.
    const auto existing = withExisting ? app.anilistList().entryFor(m_item.id) : std::nullopt;
    m_hasExisting = existing.has_value();
    m_edit = AnilistEntryEdit::start(totalEpisodes, existing);
    Q_EMIT changed();
}

void TvAnilistEntryEditor::selectStatus(int index) {
    if (m_saving || index < 0 || index >= static_cast<int>(std::size(kAllAniListStatuses))) return;
    m_edit.status = kAllAniListStatuses[index];
    Q_EMIT changed();
}

void TvAnilistEntryEditor::adjustProgress(int step) {
    if (m_saving) return;
    m_edit.adjustProgress(step);
    Q_EMIT changed();
}

void TvAnilistEntryEditor::adjustScore(double step) {
    if (m_saving) return;
    m_edit.adjustScore(step);
    Q_EMIT changed();
}

void TvAnilistEntryEditor::save() {
    if (!m_saving && m_app) write(false);
}

void TvAnilistEntryEditor::remove() {
    // Removing needs an entry that was found at opening; without one the call does nothing.
    if (!m_saving && m_app && m_hasExisting) write(true);
}

QCoro::Task<> TvAnilistEntryEditor::write(bool removing) {
    // The coroutine keeps its own share of the flag, so it can still read it after the editor is
    // destroyed during the wait.
    const std::shared_ptr<bool> alive = m_alive;
    // Set before the first wait, so a second press of Save or Remove is already refused when it
    // arrives.
    m_saving = true;
    Q_EMIT changed();
    AnilistListNotifier& list = m_app->anilistList();
    // The list keeps or restores its own entry on a failure; the dialog closes either way.
    if (removing)
        co_await list.removeEntry(m_item.id);
    else
        co_await list.updateEntry(m_item, m_item.id, m_edit.progress, m_edit.status, m_edit.score);
    // After the wait no member may be touched before this check, since the destructor may have run
    // meanwhile.
    if (!*alive) co_return;
    Q_EMIT finished();
}

}  // namespace zelvik::app
