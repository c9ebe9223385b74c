// Qt Quick tests of the hubs, the browse page and the search page over a real container whose
// TMDB client talks to the TMDB stand-in, whose anime come from the AniList stand-in and whose
// drama catalogue comes from the edge stand-in.
#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtQuickTest/quicktest.h>

#include <boost/json.hpp>

#include <atomic>
#include <map>
#include <memory>

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "features/browse/providers/filtered_browse_provider.hpp"
#include "features/search/providers/search_provider.hpp"
#include "main/app_container.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/stand_in_storage.hpp"

using namespace zelvik::app;
using zelvik::testkit::RecordedRequest;
using zelvik::testkit::Reply;

namespace {

// Reads a number from the query part of the request target: "/3/discover/movie?page=3" is cut
// after the question mark to "page=3" and gives 3. A missing query, a missing key or text that is
// not a number gives 0.
int queryInt(const RecordedRequest& r, const char* key) {
    const auto question = r.target.find('?');
    return QUrlQuery(QString::fromStdString(question == std::string::npos ? "" : r.target.substr(question + 1)))
        .queryItemValue(QString::fromLatin1(key))
        .toInt();
}

// `count` titles with posters from the stand-in's image host, in TMDB's page shape.
std::string filmPage(int page, int count, bool withTitles = true) {
    boost::json::array results;
    // Ids come from the page and the position, so page 2 with 20 titles holds 2000 to 2019, and
    // pages do not share ids while count stays at or below 1000. The other values follow from the
    // id: 1000 gets poster 14 (1000 % 17), the year 2010 (1990 + 20) and the vote 5.0.
    for (int i = 0; i < count; ++i) {
        const int id = page * 1000 + i;
        results.push_back(boost::json::object{{"id", id},
                                              {"title", withTitles ? "Harbour Lights " + std::to_string(id) : ""},
                                              {"poster_path", "/poster-" + std::to_string(id % 17) + ".png"},
                                              {"release_date", std::to_string(1990 + id % 35) + "-05-01"},
                                              {"vote_average", 5.0 + (id % 50) / 10.0},
                                              {"genre_ids", boost::json::array{28}}});
    }
    // The total stays at 500 whatever the count, so even an empty page claims that more pages
    // follow.
    return boost::json::serialize(
        boost::json::object{{"page", page}, {"results", std::move(results)}, {"total_pages", 500}});
}

}  // namespace

// The stand-ins as the tests see them (`standIns`): page sizes, failures and the request log.
class StandIns : public QObject {
    Q_OBJECT
    // Titles per film discover page; 0 answers an empty page.
    Q_PROPERTY(int filmPageSize MEMBER m_filmPageSize)
    // The film pages from this number on fail with 404, a status the client does not retry (0: none).
    Q_PROPERTY(int failFilmPagesFrom MEMBER m_failFrom)
    // Every film discover answer waits this long (ms).
    Q_PROPERTY(int filmDelay MEMBER m_filmDelay)

public:
    zelvik::testkit::TmdbStandIn tmdb;
    zelvik::testkit::FakeEdgeService edge;
    zelvik::testkit::AniListStandIn anilist;

    StandIns() {
        // The handler reads the settings on each request, so a property changed by a test applies
        // from the next request without a new route. It captures this object, which therefore has
        // to outlive the serving of requests.
        tmdb.origin().route("/3/discover/movie", [this](const RecordedRequest& r) {
            const int page = queryInt(r, "page");
            // With the limit at 3, pages 1 and 2 answer titles and page 3 onwards answers 404. The
            // check for a value above 0 comes first because otherwise the default of 0 would fail
            // every page.
            Reply reply = m_failFrom > 0 && page >= m_failFrom
                              ? Reply::text(R"({"status_code":34,"status_message":"The resource you requested could not be found."})", 404,
                                            "application/json")
                              : Reply::text(filmPage(page, m_filmPageSize), 200, "application/json");
            // Set after the choice above, so failures are delayed as well as title pages.
            reply.head_delay = std::chrono::milliseconds(m_filmDelay.load());
            return reply;
        });
        boost::json::array shows;
        // The remainders give known filter results: of the 30 shows, the 15 odd ones are from
        // South Korea and the 15 even ones from China, while every third is a Thriller (10) and
        // the others Romance (20). Years run from 2001 to 2023, then show 24 wraps to 2000 and
        // show 30 ends at 2006.
        for (int i = 1; i <= 30; ++i)
            shows.push_back(boost::json::object{{"slug", "show-" + std::to_string(i)},
                                                {"url", "https://www.dramahall.example/show-" + std::to_string(i)},
                                                {"title", "Moonlit Garden " + std::to_string(i)},
                                                {"country", i % 2 ? "South Korea" : "China"},
                                                {"year", std::to_string(2000 + i % 24)},
                                                {"genres", boost::json::array{i % 3 ? "Romance" : "Thriller"}}});
        edge.setCatalog(boost::json::serialize(shows));
        static const char* const kFormats[] = {"TV", "MOVIE", "OVA", "TV_SHORT"};
        // The 24 anime spread evenly over the four formats, six each: number 1 is a MOVIE and
        // number 4 wraps to TV. Odd numbers are Action and even ones Slice of Life. Number 24 has
        // id 5024, the year 2019 (2010 + 24 % 15) and the score 84.
        for (int i = 1; i <= 24; ++i) {
            const std::string cover = tmdb.image_base_url() + "/t/p/w500/poster-" + std::to_string(40 + i) + ".png";
            anilist.add_media(boost::json::serialize(boost::json::object{
                {"id", 5000 + i},
                {"title", boost::json::object{{"romaji", "Sora no Kaze " + std::to_string(i)},
                                              {"english", "Wind of the Sky " + std::to_string(i)},
                                              {"native", nullptr}}},
                {"coverImage", boost::json::object{{"extraLarge", cover}, {"large", cover}}},
                {"bannerImage", nullptr},
                {"description", "A season of wind."},
                {"genres", boost::json::array{i % 2 ? "Action" : "Slice of Life"}},
                {"seasonYear", 2010 + i % 15},
                {"season", "SPRING"},
                {"averageScore", 60 + i},
                {"format", kFormats[i % 4]},
                {"episodes", 12},
                {"duration", 24},
                {"type", "ANIME"},
                {"nextAiringEpisode", nullptr}}));
        }
    }

    // This class never clears the log, so a test that wants the requests of one step compares the
    // count before and after it.
    Q_INVOKABLE int requests(const QString& apiPath) const {
        return static_cast<int>(tmdb.requests(apiPath.toStdString()).size());
    }
    // The last request's target to the API path.
    Q_INVOKABLE QString lastTarget(const QString& apiPath) const {
        const auto log = tmdb.requests(apiPath.toStdString());
        // An empty log has to be caught first, since back() on an empty container is undefined;
        // the test then sees an empty string.
        return log.empty() ? QString() : QString::fromStdString(log.back().target);
    }
    // The next `times` searches answer `status`.
    Q_INVOKABLE void failSearches(int status, int times) { tmdb.fail("/search/multi", status, times); }

private:
    // Atomic because the tests write these through the properties while the route handler may be
    // reading them to answer a request.
    std::atomic<int> m_filmPageSize{20};
    std::atomic<int> m_failFrom{0};
    std::atomic<int> m_filmDelay{0};
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // Runs before the test's QML is loaded, so the properties set here are in place when the first
    // page looks for its providers.
    void qmlEngineAvailable(QQmlEngine* engine) {
        ThemeCatalog::installFontFallbacks();
        m_container = std::make_unique<AppContainer>(
            zelvik::testkit::openStorageOverStandIns(m_dir.path(), m_stand.tmdb, m_stand.anilist), nullptr);
        m_container->setEdgeBaseUrl(QString::fromStdString(m_stand.edge.baseUrl()));
        // The engine property holds a plain QObject pointer under the key the provider declares.
        // The container keeps ownership, so these pointers are good only as long as it lives; the
        // same holds for the two below.
        engine->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&m_container->settings()));
        engine->setProperty(FilteredBrowseProvider::kEngineProperty,
                            QVariant::fromValue<QObject*>(&m_container->filteredBrowse()));
        engine->setProperty(SearchProvider::kEngineProperty, QVariant::fromValue<QObject*>(&m_container->search()));
        engine->rootContext()->setContextProperty("standIns", &m_stand);
        // Screenshot tests save into this folder when it is set, and skip otherwise.
        engine->rootContext()->setContextProperty("screenshotDir", qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }
    void cleanupTestCase() {
        m_container.reset();
        TmdbConfig::configure(ServiceConfig::buildDefaults());
    }

private:
    QTemporaryDir m_dir;
    StandIns m_stand;
    std::unique_ptr<AppContainer> m_container;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_browse_search, Setup)

#include "main.moc"
