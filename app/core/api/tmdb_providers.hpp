// The app's TMDB client for the current language, and the genre names it gives, cached per
// client.
#pragma once

#include "core/api/api_client_factory.hpp"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zelvik::app {

class SettingsNotifier;
class TmdbService;
struct ServiceConfig;

class TmdbServiceProvider : public QObject {
    Q_OBJECT
public:
    // Builds a service for the settings' language now and again whenever the language changes;
    // `config` is read at each build.
    TmdbServiceProvider(SettingsNotifier& settings, std::function<ServiceConfig()> config,
                        RetryHooks retryHooks = {}, QObject* parent = nullptr);
    ~TmdbServiceProvider() override;

    std::shared_ptr<TmdbService> service() const { return m_service; }

Q_SIGNALS:
    void serviceChanged();

private:
    void rebuild(const std::string& localeCode);

    std::function<ServiceConfig()> m_config;
    RetryHooks m_retryHooks;
    std::shared_ptr<TmdbService> m_service;
};

// Genre names keyed by media type ("movie", "tv"): each loaded once per service; a new service
// empties the cache and tells its listeners.
class GenresProvider : public QObject {
    Q_OBJECT
public:
    explicit GenresProvider(TmdbServiceProvider& tmdb, QObject* parent = nullptr);
    ~GenresProvider() override;

    // Loads the names on first use; callers that come while it loads wait for the same load.
    QCoro::Task<std::map<std::int64_t, std::string>> genres(std::string mediaType);
    // The names loaded so far, if any.
    std::optional<std::map<std::int64_t, std::string>> cached(const std::string& mediaType) const;

Q_SIGNALS:
    void loaded(const QString& mediaType);
    // Every cached list is gone: the service changed.
    void invalidated();

private:
    struct Entry;
    TmdbServiceProvider& m_tmdb;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
};

}  // namespace zelvik::app
