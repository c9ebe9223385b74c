// The AniList tests' ground: the GraphQL stand-in, a client on it whose waits are recorded
// instead of taken, and media objects in AniList's shape.
#pragma once

#include "core/api/anilist_service.hpp"

#include "storage_fixture.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace zelvik::app::testing {

inline QCoro::Task<> noRetryWait(std::chrono::milliseconds) { co_return; }
// Both parameters are taken by value, so the coroutine's frame holds its own share of the vector
// while it runs.
inline QCoro::Task<> recordWait(std::shared_ptr<std::vector<std::chrono::milliseconds>> into, std::chrono::milliseconds d) {
    into->push_back(d);
    co_return;
}

// An AniList media object; `extra` members are added or replace the defaults.
inline std::string anilistMedia(std::int64_t id, const std::string& english, boost::json::object extra = {}) {
    boost::json::object m{{"id", id},
                          {"title", boost::json::object{{"romaji", english + " (romaji)"}, {"english", english}, {"native", nullptr}}},
                          {"coverImage", boost::json::object{{"extraLarge", "https://img.example/xl/" + std::to_string(id) + ".jpg"},
                                                             {"large", nullptr}}},
                          {"bannerImage", nullptr},
                          {"description", "About " + english},
                          {"genres", boost::json::array{"Action"}},
                          {"seasonYear", 2020},
                          {"season", "SPRING"},
                          {"averageScore", 80},
                          {"format", "TV"},
                          {"episodes", 12},
                          {"duration", 24},
                          {"type", "ANIME"},
                          {"nextAiringEpisode", nullptr}};
    // Replaces a member whole and does not merge: an `extra` title of just {"native": ...} leaves
    // no romaji or english behind.
    for (auto& [key, value] : extra) m[key] = value;
    return boost::json::serialize(m);
}

class AniListTest : public StorageTest {
protected:
    zelvik::testkit::AniListStandIn anilist;
    // Shared with the callback of each service that makeService builds, so clearing it in a test
    // also resets what the next service records into.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits = std::make_shared<std::vector<std::chrono::milliseconds>>();

    AniListService makeService() {
        AniListServiceOptions options;
        options.endpoint = QString::fromStdString(anilist.endpoint());
        // Retry waits end at once and leave no trace; just the rate-limit waits below reach
        // `waits`, so a test can compare that vector exactly.
        options.retryHooks = RetryHooks{noRetryWait, [](int) { return 0; }};
        // A local copy lets the lambda hold the shared vector itself and not `this`.
        auto record = waits;
        options.rateLimitWait = [record](std::chrono::milliseconds d) { return recordWait(record, d); };
        return AniListService(std::move(options));
    }
    // Throws when the variables are not a JSON object, which fails the calling test. The object is
    // returned by value, since the parsed document is a temporary.
    static boost::json::object variablesOf(const zelvik::testkit::AniListStandIn::Request& r) {
        return boost::json::parse(r.variables).as_object();
    }
};

}  // namespace zelvik::app::testing
