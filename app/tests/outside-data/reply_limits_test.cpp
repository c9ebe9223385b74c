// Replies can't take unbounded memory or time: a size cap per client, an overall deadline besides
// the idle time-out, Retry-After honoured up to a cap, counts clamped and lists cut while parsing.
#include "anilist/anilist_fixture.hpp"
#include "core/api/api_client.hpp"
#include "core/api/api_client_factory.hpp"
#include "core/api/tmdb_service.hpp"
#include "core/constants/service_config.hpp"
#include "core/models/json_text.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using testkit::FakeOrigin;
using testkit::Reply;
namespace json = boost::json;

QString at(const FakeOrigin& origin, const char* path) {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(origin.port()).arg(QLatin1String(path));
}

// Sends one byte per chunk with 100 ms between chunks, so the size sets the duration: 100 bytes
// take about 10 s and 3 bytes about 0.3 s. The gaps stay far below the idle time-out, so an
// overall deadline is what can end such a reply.
Reply dribble(std::size_t bytes) {
    Reply r = Reply::text(std::string(bytes, 'x'));
    r.chunk_size = 1;
    r.chunk_delay = milliseconds(100);
    return r;
}

TEST(ReplyLimitsTest, SizeCapAndDeadlineEndRepliesThatWouldNot) {
    FakeOrigin origin;
    // 1 MiB. The huge bodies are ten times that and the fitting one is half of it, so neither sits
    // near the edge.
    constexpr qint64 kCap = 1 << 20;
    Reply chunked = Reply::sized(10 << 20);
    // A chunked reply announces no length up front, so the client can find it too large only by
    // counting what it has read. The plain route covers the case where the length is known from
    // the header.
    chunked.chunked = true;
    origin.route("/huge", Reply::sized(10 << 20));
    origin.route("/huge-chunked", chunked);
    origin.route("/fits", Reply::sized(kCap / 2));
    origin.route("/dribble", dribble(100));
    origin.route("/short-dribble", dribble(3));

    // Each case has one limit that only it can reach: the size cases a deadline far beyond any
    // read of 10 MiB, the deadline cases bodies far under the cap, and no case the idle time-out.
    constexpr milliseconds kGenerous(120'000);
    ClientOptions options;
    options.receiveTimeout = kGenerous;
    options.maxReplyBytes = kCap;
    // Applies to a request that sets no deadline of its own. The size cases override it, as
    // reading 10 MiB could take longer than 600 ms and would then fail for the wrong reason.
    options.deadline = milliseconds(600);
    ApiClient client(options);

    const struct {
        const char* name;
        const char* path;
        std::optional<milliseconds> deadline;  // none: the client's 600 ms
        bool sink;  // a download into a sink
        std::optional<ApiErrorKind> failure;
        const char* message;
    } cases[] = {
        {"a body over the cap with its length", "/huge", kGenerous, false, ApiErrorKind::unknown, "larger than"},
        {"a chunked body over the cap", "/huge-chunked", kGenerous, false, ApiErrorKind::unknown, "larger than"},
        {"a body under the cap", "/fits", kGenerous, false, std::nullopt, ""},
        {"a download's sink takes any size", "/huge", kGenerous, true, std::nullopt, ""},
        // 10 s of bytes against the client's 600 ms.
        {"bytes dribbling past the deadline", "/dribble", std::nullopt, false, ApiErrorKind::receiveTimeout, "deadline"},
        {"a slow reply inside the deadline", "/short-dribble", kGenerous, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestOptions request;
        request.path = at(origin, c.path);
        request.deadline = c.deadline;
        qint64 sunk = 0;
        // The sink counts the bytes and drops them. It holds a reference to this iteration's
        // counter, which is valid because run() finishes the request before the iteration ends.
        if (c.sink) request.bodySink = [&sunk](const QByteArray& piece) { return (sunk += piece.size()), true; };
        try {
            const ApiResponse response = run(client.fetch(request));
            // Reached when nothing was thrown, so a case that expects a failure is reported here.
            EXPECT_FALSE(c.failure);
            EXPECT_EQ(response.statusCode, 200);
            // The sink case must receive all 10,485,760 bytes, ten times the cap, which shows that
            // the cap binds replies held in memory and not downloads. The counter stays 0 where no
            // sink is set.
            EXPECT_EQ(sunk, c.sink ? 10 << 20 : 0);
        } catch (const ApiException& e) {
            // Asserted rather than expected, because the next check dereferences the optional.
            ASSERT_TRUE(c.failure) << e.what();
            EXPECT_EQ(e.kind(), *c.failure);
            // The size cases fail with the kind unknown, which says little by itself, so a
            // fragment of the message tells which limit was hit.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Without the client's deadline the same dribble is read to its end.
    ClientOptions patient = options;
    patient.deadline.reset();
    RequestOptions request;
    request.path = at(origin, "/short-dribble");
    // The temporary client lives until the end of the full expression, so it outlasts the fetch
    // that run() waits for.
    EXPECT_EQ(run(ApiClient(patient).fetch(request)).body, "xxx");

    // The service clients' defaults: a JSON cap and a deadline.
    const ClientOptions& made = ApiClientFactory::create().options();
    EXPECT_EQ(made.maxReplyBytes, kJsonReplyLimit);
    EXPECT_EQ(made.deadline, kRequestDeadline);
}

TEST(ReplyLimitsTest, RetryAfterIsWaitedUpToItsCap) {
    FakeOrigin origin;
    // Builds a 429 reply. A null pointer leaves the header out altogether, which is a different
    // case from a header that can't be read.
    auto limited = [](const char* retryAfter) {
        Reply r = Reply::text(R"({"status_message":"slow down"})", 429, "application/json");
        if (retryAfter) r.headers.emplace_back("Retry-After", retryAfter);
        return r;
    };
    // An HTTP date is in GMT with English day and month names, hence the UTC clock and the C
    // locale. It carries whole seconds, so up to a second is lost in formatting, and more passes
    // before the client reads it. That is why the case accepts a wait of 1000 to 3000 ms.
    const std::string inThreeSeconds =
        QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(3), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toStdString();
    // A readable value between the back-off and the cap sets the wait: "2" gives exactly 2000 ms.
    // "0" doesn't shorten the wait below the back-off. "3600" and the twenty-digit number, which
    // doesn't fit in 64 bits, end the request with its 429 after a single attempt.
    const struct {
        const char* name;
        std::optional<std::string> retryAfter;  // none: no header
        bool retried;
        // Left at zero for the cases without a repeat, where the bounds aren't read.
        milliseconds least, most;  // the wait before the repeat
    } cases[] = {
        {"seconds", "2", true, milliseconds(2000), milliseconds(2000)},
        {"an HTTP date", inThreeSeconds, true, milliseconds(1000), milliseconds(3000)},
        {"no header: the back-off", std::nullopt, true, milliseconds(300), milliseconds(499)},
        {"unreadable: the back-off", "soon", true, milliseconds(300), milliseconds(499)},
        {"below the back-off: the back-off", "0", true, milliseconds(300), milliseconds(499)},
        {"beyond the cap: not waited for", "3600", false, {}, {}},
        {"a huge number", "99999999999999999999", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same path, so the log is emptied for the request count below to cover
        // this case alone.
        origin.clear_log();
        origin.script("/rated", {limited(c.retryAfter ? c.retryAfter->c_str() : nullptr), Reply::text("{}")});
        // Shared between the hook and the test, so the waits recorded inside the client can be
        // read here after the request.
        auto waits = std::make_shared<std::vector<milliseconds>>();
        ApiClientOptions options;
        // The first hook records the wait that the client asks for. The second returns a fixed
        // value for a given bound, so the back-off doesn't vary from run to run.
        options.retryHooks = RetryHooks{[waits](milliseconds d) { return recordWait(waits, d); }, [](int bound) {
                                            return bound - 1;
                                        }};
        ApiClient client = ApiClientFactory::create(options);
        try {
            run(client.get(at(origin, "/rated")));
            EXPECT_TRUE(c.retried);
        } catch (const ApiException& e) {
            EXPECT_FALSE(c.retried) << e.what();
            // The reply must still be attached to the exception, so that a caller can see the 429
            // that ended the request.
            ASSERT_TRUE(e.response());
            EXPECT_EQ(e.response()->statusCode, 429);
        }
        EXPECT_EQ(origin.requests("/rated").size(), c.retried ? 2u : 1u);
        // Asserted because front() on an empty vector is undefined.
        ASSERT_EQ(waits->size(), c.retried ? 1u : 0u);
        if (c.retried) {
            EXPECT_GE(waits->front(), c.least);
            EXPECT_LE(waits->front(), c.most);
        }
    }
}

class ParseLimitsTest : public AniListTest {};

TEST_F(ParseLimitsTest, CountsFromRepliesAreClampedAndListsCut) {
    // AniList: one episode record per counted episode.
    const struct {
        const char* name;
        json::value episodes;
        std::size_t records;
    } counts[] = {
        {"a billion", 1e9, std::size_t(kMaxEpisodes)},
        {"beyond 64 bits", 1e30, 0},
        {"negative", -5, 0},
        {"an ordinary count", 12, 12},
    };
    std::int64_t id = 100;
    // 1e9 fits a 64-bit integer and is clamped to kMaxEpisodes, while 1e30 does not fit and counts
    // as no episodes, like -5. The ordinary case needs kMaxEpisodes to be at least 12.
    for (const auto& c : counts) {
        SCOPED_TRACE(c.name);
        // Each case gets a new id, from 101 up, so it can't be answered with the media of an
        // earlier case.
        anilist.add_media(anilistMedia(++id, "Long", {{"episodes", c.episodes}}));
        const auto details = run(makeService().getAnimeDetails(id));
        ASSERT_TRUE(details);
        EXPECT_EQ(details->animeEpisodes.size(), c.records);
        // Accepts a count that is absent as well as one of zero, since both leave no records.
        EXPECT_EQ(details->episodeCount.value_or(0), std::int64_t(c.records));
    }

    // TMDB: a list of 10,000 titles keeps what a screen can show; a season's huge episode count
    // is clamped.
    testkit::TmdbStandIn tmdb;
    // The ids are all different, so a shorter result can't come from dropping duplicates.
    json::array results;
    for (int i = 1; i <= 10'000; ++i)
        results.push_back(json::object{{"id", i}, {"media_type", "movie"}, {"title", "T"}, {"poster_path", "/p.png"}});
    tmdb.origin().route("/3/trending/all/day",
                        Reply::text(json::serialize(json::object{{"page", 1}, {"results", results}}), 200, "application/json"));
    json::array seasons;
    // 1 << 40 is about 1.1 trillion: it fits in 64 bits but not in 32, so it tests the clamp and
    // would also show a narrowing conversion.
    for (int i = 1; i <= 1'000; ++i)
        seasons.push_back(json::object{{"season_number", i}, {"name", "S"}, {"episode_count", std::int64_t(1) << 40}});
    tmdb.origin().route("/3/tv/77", Reply::text(json::serialize(json::object{{"id", 77}, {"name", "Endless"},
                                                                             {"number_of_seasons", std::int64_t(1) << 40},
                                                                             {"seasons", seasons}}),
                                                200, "application/json"));
    ServiceConfig config = ServiceConfig::buildDefaults();
    config.tmdbApiUrl = tmdb.api_url();
    config.tmdbImageBaseUrl = tmdb.image_base_url();
    config.placeholderImageUrl = tmdb.placeholder_url();
    config.tmdbReadToken = testkit::TmdbStandIn::kReadToken;
    TmdbService service(config, "en-US", RetryHooks{noRetryWait, {}});
    EXPECT_EQ(run(service.getTrending()).size(), kMaxListEntries);
    const MediaDetails series = run(service.getDetails(77, "tv"));
    // The reply holds 1,000 seasons, so this check works only while kMaxListEntries is at most
    // 1,000. A higher limit needs a longer list above.
    EXPECT_EQ(series.seasons.size(), kMaxListEntries);
    // The stated number of seasons is clamped separately from the list, to the same limit, so the
    // two agree here.
    EXPECT_EQ(series.numberOfSeasons, std::int64_t(kMaxListEntries));
    EXPECT_EQ(series.seasons.front().episodeCount, kMaxEpisodes);
}

}  // namespace
}  // namespace zelvik::app::testing
