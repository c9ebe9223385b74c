/*
 * Turns one person's loaded record into the maps and strings the page binds to. A call to open
 * takes a share of the record from the people provider and forwards its load signal as changed, so
 * each load step makes the page read status, errorText and view again. The getters work from the
 * provider's current value on every read; the sorted credits are the one result kept between
 * reads. The destructor gives the share back.
 */
#include "features/detail/presentation/tv_person_state.hpp"

#include "core/models/media_item_list_model.hpp"
#include "core/models/qml_values.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "features/detail/shared/person_credit_sort.hpp"
#include "l10n/text_table.hpp"

#include <QQmlComponent>

namespace zelvik::app {

namespace {

// The {date} and {n} placeholders stay in the looked-up text until view fills them in. A single
// credit has its own row because "{n} Titles" would read "1 Titles".
constexpr KeyedText kTexts[] = {
    {"back", {"Back", "Quay lại", "返回"}},
    {"notFound", {"Person not found", "Không tìm thấy thông tin cá nhân", "未找到人物"}},
    {"born", {"Born {date}", "Sinh ngày {date}", "出生于 {date}"}},
    {"filmography", {"Filmography", "Danh sách phim", "作品列表"}},
    {"titles", {"{n} Titles", "{n} nội dung", "{n} 部作品"}},
    {"oneTitle", {"1 Title", "1 nội dung", "1 部作品"}},
    {"noCredits", {"No credits found.", "Không tìm thấy thông tin diễn viên và đoàn làm phim.", "未找到演职员信息。"}},
};

// The keys double as sort codes: sortOptions hands them to the page, setSortCode takes one back
// and sortedCredits passes it on to sortCredits.
constexpr KeyedText kSorts[] = {
    {"default", {"Default", "Mặc định", "默认"}},
    {"newest", {"Newest", "Mới nhất", "最新"}},
    {"oldest", {"Oldest", "Cũ nhất", "最旧"}},
    {"rating", {"Rating", "Đánh giá", "评分"}},
    {"title", {"A-Z", "A đến Z", "A-Z"}},
};

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TvPersonState::TvPersonState(QObject* parent) : QObject(parent) {}

TvPersonState::~TvPersonState() {
    // Gives back what open acquired; nothing is released if open never found the providers or if
    // they are already gone.
    if (m_providers && m_acquired) m_providers->people().release(m_personId);
}

void TvPersonState::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT changed();
}

QVariantMap TvPersonState::texts() const { return localizedTexts(kTexts, m_locale); }

// personId has to be set before this call, since the record is acquired under the id held at that
// moment. The flag is set after the providers are found, so a call that finds none can be
// repeated, while a second successful call can't acquire twice.
void TvPersonState::open(QQuickItem* page) {
    if (m_acquired) return;
    m_providers = DetailProviders::of(page);
    if (!m_providers) return;
    m_acquired = true;
    m_load = m_providers->people().acquire(m_personId);
    connect(m_load, &LoadState::changed, this, &TvPersonState::changed);
    Q_EMIT changed();
}

QString TvPersonState::status() const {
    if (!m_load || m_load->status == LoadState::Status::loading) return QStringLiteral("loading");
    if (m_load->status == LoadState::Status::failed) return QStringLiteral("error");
    // A load can succeed and still hold no person. That counts as an error too, and errorText then
    // falls back to the "not found" text because the load itself has no failure to report.
    const auto* value = m_providers ? m_providers->people().value(m_personId) : nullptr;
    return value && *value ? QStringLiteral("ready") : QStringLiteral("error");
}

QString TvPersonState::errorText() const {
    if (m_load && m_load->status == LoadState::Status::failed) return m_load->error;
    return localizedText(kTexts, "notFound", m_locale);
}

QVariantList TvPersonState::sortOptions() const {
    QVariantList out;
    for (const KeyedText& row : kSorts)
        out << QVariantMap{{"code", QString::fromLatin1(row.key)}, {"label", localizedText(kSorts, row.key, m_locale)}};
    return out;
}

// Nothing is sorted here; the signal makes the page read view again, and sortedCredits sorts then.
void TvPersonState::setSortCode(const QString& code) {
    if (code == m_sortCode) return;
    m_sortCode = code;
    Q_EMIT changed();
}

// Call this with status "ready", as the value is dereferenced unchecked. The cached list is reused
// while both the address of the credits and the sort code match, so a locale change rebuilds view
// without sorting again. The returned reference points at the cache, which the next sort
// overwrites.
const std::vector<MediaItem>& TvPersonState::sortedCredits() const {
    const auto* value = m_providers->people().value(m_personId);
    const std::vector<MediaItem>& credits = (*value)->credits;
    if (m_sortCached && m_sortCacheSource == &credits && m_sortCacheCode == m_sortCode) return m_sortCache;
    m_sortCache = sortCredits(credits, m_sortCode.toStdString());
    m_sortCacheSource = &credits;
    m_sortCacheCode = m_sortCode;
    m_sortCached = true;
    return m_sortCache;
}

QVariantMap TvPersonState::view() const {
    // This check is what makes the double dereference below valid: "ready" means that the provider
    // has a value and that a person is in it.
    if (status() != QLatin1String("ready")) return {};
    const PersonDetails& person = **m_providers->people().value(m_personId);
    QVariantMap v;
    v["name"] = q(person.name);
    v["profileUrl"] = webImageAddress(person.profileUrl());
    QVariantList badges;
    if (person.knownForDepartment && !person.knownForDepartment->empty())
        badges << QVariantMap{{"text", q(*person.knownForDepartment)}, {"accent", true}};
    if (person.birthday && !person.birthday->empty())
        badges << QVariantMap{{"text", localizedText(kTexts, "born", m_locale).replace("{date}", q(*person.birthday))},
                              {"accent", false}};
    if (person.placeOfBirth && !person.placeOfBirth->empty())
        badges << QVariantMap{{"text", q(*person.placeOfBirth)}, {"accent", false}};
    v["badges"] = badges;
    v["biography"] = q(person.biography);
    const auto n = static_cast<int>(person.credits.size());
    v["countText"] = n == 1 ? localizedText(kTexts, "oneTitle", m_locale)
                            : localizedText(kTexts, "titles", m_locale).replace("{n}", QString::number(n));
    QVariantList credits;
    for (const MediaItem& item : sortedCredits()) credits << posterItemToQml(item);
    v["credits"] = credits;
    return v;
}

QQmlComponent* TvPersonState::screenComponent(const QString& type) { return m_screens.component(type, "[detail]"); }

}  // namespace zelvik::app
