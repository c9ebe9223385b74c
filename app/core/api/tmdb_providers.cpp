/*
 * Keeps one TMDB service for the current language and caches the genre names loaded through it. A
 * change of locale replaces the service and emits serviceChanged, upon which GenresProvider drops
 * its entries and emits invalidated. Callers that ask for the same media type during a load share
 * one Entry and wait on loaded.
 */
#include "core/api/tmdb_providers.hpp"

#include "core/api/tmdb_service.hpp"
#include "core/constants/service_config.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"

#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace zelvik::app {

TmdbServiceProvider::TmdbServiceProvider(SettingsNotifier& settings, std::function<ServiceConfig()> config,
                                         RetryHooks retryHooks, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_retryHooks(std::move(retryHooks)) {
    rebuild(settings.settings().localeCode);
    connect(&settings, &SettingsNotifier::settingsChanged, this,
            [this](const AppSettings& previous, const AppSettings& next) {
                if (previous.localeCode != next.localeCode) rebuild(next.localeCode);
            });
}

TmdbServiceProvider::~TmdbServiceProvider() = default;

void TmdbServiceProvider::rebuild(const std::string& localeCode) {
    // Replaced before the signal, so a listener that calls service() gets the new one.
    m_service = std::make_shared<TmdbService>(m_config(), TmdbService::languageFor(localeCode), m_retryHooks);
    Q_EMIT serviceChanged();
}

struct GenresProvider::Entry {
    std::optional<std::map<std::int64_t, std::string>> names;
    bool loading = false;
};

GenresProvider::GenresProvider(TmdbServiceProvider& tmdb, QObject* parent) : QObject(parent), m_tmdb(tmdb) {
    connect(&tmdb, &TmdbServiceProvider::serviceChanged, this, [this] {
        // A load under way holds its own pointer to its Entry, so names from the old service do
        // not reach the new cache.
        m_entries.clear();
        Q_EMIT invalidated();
    });
}

GenresProvider::~GenresProvider() = default;

std::optional<std::map<std::int64_t, std::string>> GenresProvider::cached(const std::string& mediaType) const {
    auto it = m_entries.find(mediaType);
    if (it == m_entries.end()) return std::nullopt;
    return it->second->names;
}

QCoro::Task<std::map<std::int64_t, std::string>> GenresProvider::genres(std::string mediaType) {
    std::shared_ptr<Entry>& slot = m_entries[mediaType];
    if (!slot) slot = std::make_shared<Entry>();
    // A copy of the pointer, since clear() can destroy the map's slot while this coroutine waits.
    std::shared_ptr<Entry> entry = slot;
    QPointer<GenresProvider> self(this);
    // The signal also fires for other media types, so a waiter checks its own entry again.
    while (entry->loading) {
        auto waiting = qCoro(this, &GenresProvider::loaded);
        co_await waiting;
    }
    // A copy: co_return moves from an lvalue.
    if (entry->names) co_return std::map<std::int64_t, std::string>(*entry->names);
    entry->loading = true;
    std::shared_ptr<TmdbService> service = m_tmdb.service();
    auto loading = service->getGenres(mediaType);
    std::map<std::int64_t, std::string> names = co_await loading;
    entry->loading = false;
    entry->names = names;
    // The provider may be gone by now; entry and names belong to this coroutine.
    if (self) Q_EMIT self->loaded(QString::fromStdString(mediaType));
    co_return names;
}

}  // namespace zelvik::app
