/*
 * Connects the search page to a SearchNotifier that it owns and gets from a SearchProvider. Calls
 * from the page go down to the notifier; its stateChanged comes back through stateChanged() here,
 * which refills one lasting list model and tells QML to read the other properties again. When the
 * provider reports a replaced service, the notifier is thrown away and a new one made. Without a
 * provider there is no notifier: the properties then give empty defaults and the operations do
 * nothing.
 */
#include "features/search/providers/search_model.hpp"

#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/search/providers/search_provider.hpp"
#include "l10n/app_localizations.hpp"

#include <QQmlEngine>

namespace zelvik::app {

namespace {

// Columns: key, English, Vietnamese, Chinese.
struct Text {
    std::string_view key, en, vi, zh;
};

constexpr Text kTexts[] = {
    {"hint.moviesAndTv", "Search movies and TV shows...", "Tìm kiếm phim và chương trình TV...", "搜索电影和剧集..."},
    {"hint.anime", "Search anime...", "Tìm kiếm anime...", "搜索动漫..."},
    {"clear", "Clear", "Xóa", "清除"},
    {"chip.moviesAndTv", "Movies + TV", "Phim + TV", "电影 + 剧集"},
    {"chip.anime", "Anime", "Anime", "动漫"},
    {"prompt.moviesAndTv", "Search for movies and TV shows", "Tìm kiếm phim và chương trình TV", "搜索电影和剧集"},
    {"prompt.anime", "Search for anime", "Tìm kiếm anime", "搜索动漫"},
    {"promptHint", "Try “Naruto” or “Avengers”", "Thử “Naruto” hoặc “Avengers”", "试试“火影忍者”或“复仇者联盟”"},
    {"retry", "Retry", "Thử lại", "重试"},
};

// An unsupported locale falls back to English, so the lookup only sees codes that passed the
// check.
std::string languageOf(const QString& locale) {
    const std::string code = locale.toStdString();
    if (!isSupportedLocale(code)) return "en";
    return lookupAppLocalizations(code)->localeName();
}

QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// An unknown language gives the English column, an unknown key an empty view. The views point at
// string literals and so stay valid for the whole run.
std::string_view searchText(std::string_view key, std::string_view language) {
    for (const Text& t : kTexts)
        if (t.key == key) return language == "zh" ? t.zh : language == "vi" ? t.vi : t.en;
    return {};
}

QString noResultsText(const QString& query, std::string_view language) {
    const QString quoted = QLatin1Char('"') + query + QLatin1Char('"');
    if (language == "zh") return QStringLiteral("未找到 ") + quoted + QStringLiteral(" 的结果");
    if (language == "vi") return QStringLiteral("Không có kết quả cho ") + quoted;
    return QStringLiteral("No results for ") + quoted;
}

QStringList searchSuggestions(std::string_view scope) {
    if (scope == "anime")
        return {"Attack on Titan", "One Piece", "Demon Slayer", "Jujutsu Kaisen", "Naruto", "My Hero Academia",
                "Death Note", "Fullmetal Alchemist"};
    return {"Avengers", "Batman", "Stranger Things", "Breaking Bad", "Interstellar", "Spider-Man", "Cyberpunk"};
}

SearchModel::SearchModel(QObject* parent) : QObject(parent), m_results(new MediaItemListModel(this)) {}

SearchModel::~SearchModel() = default;

void SearchModel::setProvider(SearchProvider* provider) {
    if (m_provider == provider) return;
    // Without this, a provider that was swapped out could still trigger makeHolder().
    if (m_provider) disconnect(m_provider, nullptr, this, nullptr);
    m_provider = provider;
    if (m_provider) connect(m_provider, &SearchProvider::servicesChanged, this, &SearchModel::makeHolder);
    makeHolder();
}

void SearchModel::componentComplete() {
    // A provider set before QML finished building the item wins over the engine property. When the
    // property is missing the cast yields null, and the model stays without a holder.
    if (m_provider) return;
    if (QQmlEngine* engine = qmlEngine(this))
        setProvider(qobject_cast<SearchProvider*>(engine->property(SearchProvider::kEngineProperty).value<QObject*>()));
}

// Destroying the old notifier cancels its search and drops its late answer, so nothing from it can
// reach the new one. The closing stateChanged() is needed because a new notifier has not signalled
// anything yet; it replaces the old results with the new holder's empty list, or with an empty
// list when there is no provider.
void SearchModel::makeHolder() {
    m_notifier.reset();
    if (m_provider) {
        m_notifier = m_provider->make();
        connect(m_notifier.get(), &SearchNotifier::stateChanged, this, &SearchModel::stateChanged);
    }
    ++m_serial;
    Q_EMIT holderReplaced();
    stateChanged();
}

void SearchModel::stateChanged() {
    m_results->setItems(m_notifier ? m_notifier->state().results : makeItemList());
    Q_EMIT changed();
    // The texts depend on the state too: hint and prompt follow the scope, and noResults quotes
    // the query.
    Q_EMIT textsChanged();
}

void SearchModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
    Q_EMIT textsChanged();
}

QString SearchModel::query() const { return m_notifier ? QString::fromStdString(m_notifier->state().query) : QString(); }
bool SearchModel::isLoading() const { return m_notifier && m_notifier->state().isLoading; }

QString SearchModel::error() const {
    return m_notifier && m_notifier->state().error ? QString::fromStdString(*m_notifier->state().error) : QString();
}

QString SearchModel::scope() const {
    return qtext(nameOf(m_notifier ? m_notifier->state().scope : SearchScope::moviesAndTv));
}

QVariantMap SearchModel::texts() const {
    const std::string language = languageOf(m_locale);
    const std::string current = scope().toStdString();
    QVariantMap out;
    // Every table entry goes out under its own key; then "hint" and "prompt" are added for the
    // present scope. With scope "anime" and language "vi", "hint" becomes "Tìm kiếm anime...". The
    // scope's name must therefore match the key endings in kTexts.
    for (const Text& t : kTexts) out.insert(qtext(t.key), qtext(searchText(t.key, language)));
    out.insert(QStringLiteral("hint"), qtext(searchText("hint." + current, language)));
    out.insert(QStringLiteral("prompt"), qtext(searchText("prompt." + current, language)));
    return out;
}

QString SearchModel::noResults() const { return noResultsText(query(), languageOf(m_locale)); }

QStringList SearchModel::suggestions() const { return searchSuggestions(scope().toStdString()); }

void SearchModel::changeQuery(const QString& text) {
    if (m_notifier) m_notifier->onQueryChanged(text.toStdString());
}

void SearchModel::executeSearch(const QString& text) {
    // The returned task is dropped on purpose of nothing being awaited here: a QCoro task starts
    // at once and runs on by itself, and the outcome arrives through stateChanged.
    if (m_notifier) m_notifier->executeSearch(text.toStdString());
}

void SearchModel::selectScope(const QString& name) {
    if (!m_notifier || !m_provider) return;
    const SearchScope next = name == QLatin1String("anime") ? SearchScope::anime : SearchScope::moviesAndTv;
    if (next == m_notifier->state().scope) return;
    // SearchProvider::make() takes the scope from the settings, so it is stored there as well as
    // in the present holder; a later holder then starts in the chosen scope.
    m_provider->settings().setSearchScope(next);
    m_notifier->setScope(next);
}

void SearchModel::clear() {
    if (m_notifier) m_notifier->clear();
}

}  // namespace zelvik::app
