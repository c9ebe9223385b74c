/*
 * Presents the browse notifier of one media type to QML as properties and invokable actions. Once
 * the component is complete, attach picks the notifier from the provider and follows its
 * stateChanged signal; each change refreshes the item list and the filter rows and then signals
 * QML. Actions go the other way, straight to the notifier, and their effect comes back through
 * that same signal. Without a notifier the getters return neutral values and the actions do
 * nothing.
 */
#include "features/browse/providers/filtered_browse_model.hpp"

#include "features/browse/providers/filtered_browse_provider.hpp"
#include "l10n/app_localizations.hpp"

#include <QQmlEngine>

namespace zelvik::app {

namespace {

// The locale is tested before the lookup, so an unsupported one never reaches it and is shown in
// English.
std::string languageOf(const QString& locale) {
    const std::string code = locale.toStdString();
    if (!isSupportedLocale(code)) return "en";
    return lookupAppLocalizations(code)->localeName();
}

// A missing value becomes an invalid QVariant, which QML sees as undefined rather than as an empty
// string.
QVariant optionalText(const std::optional<std::string>& s) {
    return s ? QVariant(QString::fromStdString(*s)) : QVariant();
}

QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

FilteredBrowseModel::FilteredBrowseModel(QObject* parent)
    : QObject(parent), m_items(new MediaItemListModel(this)) {}

FilteredBrowseModel::~FilteredBrowseModel() = default;

void FilteredBrowseModel::setProvider(FilteredBrowseProvider* provider) {
    if (m_provider == provider) return;
    // This drops only the provider's connections; the one to its notifier is dropped in attach.
    if (m_provider) disconnect(m_provider, nullptr, this, nullptr);
    m_provider = provider;
    if (m_provider)
        connect(m_provider, &FilteredBrowseProvider::notifierReplaced, this, [this](const QString& type) {
            // m_notifier still points at the replaced object until attach fetches the new one.
            // Replacements for other media types don't concern this model.
            if (type == m_mediaType) attach();
        });
    attach();
}

void FilteredBrowseModel::componentComplete() {
    // Must be set before setProvider runs, because attach returns at once while it is false.
    m_complete = true;
    // A provider set beforehand wins over the engine's property.
    if (!m_provider) {
        if (QQmlEngine* engine = qmlEngine(this))
            setProvider(qobject_cast<FilteredBrowseProvider*>(
                engine->property(FilteredBrowseProvider::kEngineProperty).value<QObject*>()));
    }
    // Needed when the provider was set before completion, since the attach call made then did
    // nothing.
    attach();
}

void FilteredBrowseModel::setMediaType(const QString& mediaType) {
    if (mediaType == m_mediaType) return;
    m_mediaType = mediaType;
    Q_EMIT mediaTypeChanged();
    attach();
}

void FilteredBrowseModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
    // The language affects only labels and texts, so the items and the notifier are left as they
    // are.
    rebuildRows();
}

void FilteredBrowseModel::attach() {
    // QML assigns the initial properties one by one; waiting for completion avoids asking for a
    // notifier before they are all in place.
    if (!m_complete) return;
    // Without this, a notifier left behind by a change of media type would keep triggering
    // refreshes here.
    disconnect(m_stateConnection);
    m_notifier = m_provider && !m_mediaType.isEmpty() ? &m_provider->notifier(m_mediaType.toStdString()) : nullptr;
    if (m_notifier)
        m_stateConnection = connect(m_notifier, &FilteredBrowseNotifier::stateChanged, this,
                                    &FilteredBrowseModel::stateChanged);
    // Called directly because the new notifier may not signal soon; with no notifier it empties
    // the list and the rows.
    stateChanged();
}

void FilteredBrowseModel::stateChanged() {
    m_items->setItems(m_notifier ? m_notifier->state().items : makeItemList());
    rebuildRows();
    Q_EMIT changed();
}

void FilteredBrowseModel::rebuildRows() {
    // Kept beside the QML copy with the same row and chip order, so the indices QML passes to
    // activateChip find the full chip with its action and value.
    m_filterRows = m_notifier ? browseFilterRows(m_notifier->mediaType(), m_notifier->state(), languageOf(m_locale))
                              : std::vector<FilterRow>{};
    QVariantList rows;
    for (const FilterRow& row : m_filterRows) {
        QVariantList chips;
        for (const FilterChip& chip : row.chips) {
            QVariant decade;
            if (chip.action == FilterChip::Action::decade && chip.number) {
                // The chip's number is an index into browseDecades. QML gets the first and last
                // year with it, which bound the years of that decade.
                const BrowseDecade& d = browseDecades().at(static_cast<std::size_t>(*chip.number));
                decade = QVariantMap{{"label", qtext(d.label)}, {"first", d.firstYear}, {"last", d.lastYear}};
            }
            chips.push_back(QVariantMap{{"label", QString::fromStdString(chip.label)},
                                        {"selected", chip.selected},
                                        {"decade", decade}});
        }
        rows.push_back(QVariantMap{{"id", QString::fromStdString(row.id)},
                                   {"label", QString::fromStdString(row.label)},
                                   {"holdsLastRight", row.holdsLastRight},
                                   {"shown", row.shown},
                                   {"chips", chips}});
    }
    // Many state changes, such as a further page arriving, leave the chips equal. Staying silent
    // then spares QML from rebuilding its delegates.
    if (rows == m_rows) return;
    m_rows = std::move(rows);
    Q_EMIT rowsChanged();
}

bool FilteredBrowseModel::isLoading() const { return m_notifier && m_notifier->state().isLoading; }
bool FilteredBrowseModel::isLoadingMore() const { return m_notifier && m_notifier->state().isLoadingMore; }
bool FilteredBrowseModel::hasMore() const { return m_notifier && m_notifier->state().hasMore; }
int FilteredBrowseModel::currentPage() const { return m_notifier ? m_notifier->state().currentPage : 1; }

QString FilteredBrowseModel::error() const {
    return m_notifier && m_notifier->state().error ? QString::fromStdString(*m_notifier->state().error) : QString();
}

QVariantMap FilteredBrowseModel::filter() const {
    if (!m_notifier) return {};
    const FilterState& f = m_notifier->state().filter;
    QVariantList genreIds;
    // The Qt type is named explicitly because std::int64_t and qint64 can be different types of
    // the same width.
    for (std::int64_t id : f.genreIds) genreIds.push_back(QVariant::fromValue<qint64>(id));
    return {{"year", f.year ? QVariant(*f.year) : QVariant()},
            {"originCountry", optionalText(f.originCountry)},
            {"genreIds", genreIds},
            {"animeGenre", optionalText(f.animeGenre)},
            {"originalLanguage", optionalText(f.originalLanguage)},
            {"sortBy", QString::fromStdString(f.sortBy)},
            {"animeSeason", optionalText(f.animeSeason)},
            {"animeFormat", optionalText(f.animeFormat)},
            {"animeAiringSchedule", f.animeAiringSchedule}};
}

QVariantMap FilteredBrowseModel::texts() const {
    const std::string language = languageOf(m_locale);
    QVariantMap out;
    for (const char* key : {"reset", "empty", "loadingMore", "cancel", "retry", "loadFailed", "pickYear"})
        out.insert(QString::fromLatin1(key), qtext(browseText(key, language)));
    return out;
}

// False means either that the indices or the notifier are not there, or that the chip is a decade,
// for which nothing has been set yet.
bool FilteredBrowseModel::activateChip(int row, int chip) {
    if (!m_notifier || row < 0 || row >= static_cast<int>(m_filterRows.size())) return false;
    const auto& chips = m_filterRows[static_cast<std::size_t>(row)].chips;
    if (chip < 0 || chip >= static_cast<int>(chips.size())) return false;
    // A copy: the setter republishes the rows.
    const FilterChip chosen = chips[static_cast<std::size_t>(chip)];
    return applyFilterChip(*m_notifier, chosen);
}

void FilteredBrowseModel::setYear(const QVariant& year) {
    if (!m_notifier) return;
    // Both undefined and null from QML clear the year; anything else is converted with toInt.
    const bool none = !year.isValid() || year.isNull();
    m_notifier->setYear(none ? std::nullopt : std::optional<int>(year.toInt()));
}

void FilteredBrowseModel::resetFilters() {
    if (m_notifier) m_notifier->resetFilters();
}

void FilteredBrowseModel::loadNextPage() {
    if (m_notifier) m_notifier->loadNextPage();
}

void FilteredBrowseModel::retry() {
    // Goes through fetchInitial whichever load failed, not through loadNextPage.
    if (m_notifier) m_notifier->fetchInitial();
}

}  // namespace zelvik::app
