// Shared pieces of the browse and search holder tests: a container whose TMDB client talks to the
// TMDB stand-in, TMDB result pages made to order, and waiting on the event loop.
#pragma once

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/models/media_item.hpp"
#include "main/app_container.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QUrlQuery>

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvik::app::testing {

// Runs the event loop for `ms`, for checking that nothing more happens.
inline void settle(int ms = 150) {
    waitUntil([] { return false; }, ms);
}

inline std::vector<std::int64_t> ids(const std::vector<MediaItem>& items) {
    std::vector<std::int64_t> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

inline std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

// A TMDB list page of films with these ids, each with a poster, in TMDB's JSON shape.
inline std::string tmdbPage(int page, const std::vector<std::int64_t>& filmIds) {
    boost::json::array results;
    for (std::int64_t id : filmIds)
        results.push_back(boost::json::object{{"id", id},
                                              {"title", "Film " + std::to_string(id)},
                                              {"poster_path", "/p" + std::to_string(id) + ".png"},
                                              {"release_date", "2020-01-01"},
                                              {"vote_average", 7.1},
                                              {"genre_ids", boost::json::array{28}}});
    return boost::json::serialize(boost::json::object{
        {"page", page}, {"results", std::move(results)}, {"total_pages", 99}, {"total_results", 9999}});
}

inline int queryInt(const zelvik::testkit::RecordedRequest& request, const char* key) {
    const auto question = request.target.find('?');
    const QUrlQuery query(QString::fromStdString(question == std::string::npos ? "" : request.target.substr(question + 1)));
    return query.queryItemValue(QString::fromLatin1(key)).toInt();
}

// A container with its settings pointed at the TMDB stand-in.
class BrowseContainerTest : public StorageTest {
protected:
    zelvik::testkit::TmdbStandIn tmdb;
    std::unique_ptr<AppContainer> container;

    void SetUp() override {
        HiveStorageService& s = open();
        Box& box = *s.settingsListenable();
        run(box.put(std::string(ServiceConfig::kTmdbApiUrlKey), boost::json::string(tmdb.api_url())));
        run(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey), boost::json::string(tmdb.image_base_url())));
        run(box.put(std::string(ServiceConfig::kTmdbReadTokenKey),
                    boost::json::string(zelvik::testkit::TmdbStandIn::kReadToken)));
        container = std::make_unique<AppContainer>(std::move(storage), nullptr);
    }
    void TearDown() override {
        container.reset();
        TmdbConfig::configure(ServiceConfig::buildDefaults());
    }

    // Film discover pages answered by `pages(n)` (a list of ids per page number), each after
    // `delay`; an empty optional answers 404 (a status the client does not retry).
    void serveDiscover(std::function<std::optional<std::vector<std::int64_t>>(int)> pages,
                       std::chrono::milliseconds delay = {}) {
        tmdb.origin().route("/3/discover/movie", [pages, delay](const zelvik::testkit::RecordedRequest& r) {
            const int page = queryInt(r, "page");
            const auto ids = pages(page);
            zelvik::testkit::Reply reply =
                ids ? zelvik::testkit::Reply::text(tmdbPage(page, *ids), 200, "application/json")
                    : zelvik::testkit::Reply::text(R"({"status_code":34,"status_message":"The resource you requested could not be found."})", 404,
                                                   "application/json");
            reply.head_delay = delay;
            return reply;
        });
    }
    std::size_t discoverRequests() const { return tmdb.requests("/discover/movie").size(); }
};

}  // namespace zelvik::app::testing
