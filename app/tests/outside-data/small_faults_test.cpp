// Smaller faults with outside data: kickoff stamps out of range, engine sessions a service got and
// did not hand on, a failed catalogue-match lookup kept for good, and a failed write of the
// preferred resolution stopping the quality switch.
#include "address_check_fixture.hpp"
#include "core/services/asian_drama_service.hpp"
#include "core/services/hianime_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/sports/providers/sports_provider.hpp"
#include "source-services/source_fixture.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using testkit::FakeEdgeService;
using testkit::Reply;
using testkit::ScriptedEngineClient;

TEST(KickoffTest, StampsOutOfRangeAreUnknown) {
    // A fixed moment in local time, in milliseconds. Passing it as the current time keeps the test
    // independent of the clock, while the stamps under test are in seconds.
    const std::int64_t noon = QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch();
    // 253,402,300,799 is 9999-12-31 23:59:59 UTC. A 2026 stamp in milliseconds is about 1.77
    // trillion, some seven times that, so a wrong unit shows up as out of range. The largest
    // 64-bit number would overflow if scaled to milliseconds, so the range has to be checked
    // before any such step.
    const struct {
        const char* name;
        std::int64_t seconds;
        bool known;
    } cases[] = {
        {"in an hour", noon / 1000 + 3600, true},
        {"the last second of 9999", 253'402'300'799, true},
        {"a stamp in milliseconds", noon + 3'600'000, false},
        {"a stamp in microseconds", (noon + 3'600'000) * 1000, false},
        {"the largest 64-bit number", std::numeric_limits<std::int64_t>::max(), false},
        {"zero", 0, false},
    };
    // An unknown kickoff is an empty string, not an error.
    for (const auto& c : cases) EXPECT_EQ(!formatKickoff(c.seconds, noon).empty(), c.known) << c.name;
}

// Gives the session ids in the order in which the engine recorded the close calls, so a test can
// check which sessions were closed and that no other was.
std::vector<std::string> closedSessions(const ScriptedEngineClient& engine) {
    std::vector<std::string> out;
    for (const auto& call : engine.callsOf("closeSession")) out.push_back(call.text);
    return out;
}

TEST(AnimeSessionsTest, SessionsNotHandedOnAreClosedOrTravelWithTheEntries) {
    testkit::MediaOriginStandIn media;
    media.origin().route("/hls/master.m3u8",
                         Reply::file_with_ranges(media.folder() / "hls" / "master.m3u8", "application/vnd.apple.mpegurl"));
    auto engine = std::make_shared<ScriptedEngineClient>();
    engine->sources = {
        ScriptedEngineClient::source("artemis_catalog", "html", {"anime"}, 1),
        ScriptedEngineClient::source("demeter_catalog", "html", {"anime"}, 2),
        ScriptedEngineClient::source("artemis", "video", {"anime"}, 1),
        ScriptedEngineClient::source("demeter", "video", {"anime"}, 2),
    };
    // Failing the "variants" mode leaves the service to get its entries from a resolved stream,
    // which is the path the second half tests. Other invocations get null.
    engine->onInvoke = [](const std::string&, const json::object& params) -> json::value {
        if (params.at("mode").as_string() == "variants") throw engine_binding::ZelvikEngineException("no variants");
        return nullptr;
    };
    std::map<std::string, engine_binding::PreparedStream> answers;
    // The map is captured by reference, so changing an entry below changes the engine's next
    // answer without a new callback. An id that isn't in the map gets a default stream.
    engine->onResolve = [&answers](const std::string& id, const std::optional<std::string>&, const json::object&) {
        return answers[id];
    };
    HiAnimeService service(
        HiAnimeServiceOptions{engine, testAddressCheck({loopbackOrigin(media.origin().port())}), "https://anime.example/"});

    // An empty address with a session: that session is closed and the next source answers.
    answers["artemis"] = engine_binding::PreparedStream{"artemis", "", {}, "sess-empty"};
    // This answer has no session, so the one close expected below can only belong to the rejected
    // answer. The case depends on artemis being asked before demeter.
    answers["demeter"] = engine_binding::PreparedStream{"demeter", media.base_url() + "/video.mp4", {}, std::nullopt};
    const HiAnimeStreamResult stream = run(service.getStream("a-1", "1"));
    EXPECT_EQ(stream.url, media.base_url() + "/video.mp4");
    EXPECT_EQ(closedSessions(*engine), std::vector<std::string>{"sess-empty"});

    // A master split into its entries: each entry carries the session, for whoever picks among
    // them to close it unless the one kept plays through it.
    engine->calls.clear();
    answers["artemis"] = engine_binding::PreparedStream{"artemis", media.base_url() + "/hls/master.m3u8", {}, "sess-m"};
    const std::vector<StreamVariant> entries = run(service.getStreamVariants("a-1", "1", "sub"));
    // Asserted first, because the loop over the entries would pass without checking anything if
    // the list were empty.
    ASSERT_EQ(entries.size(), 2u);
    for (const StreamVariant& entry : entries) EXPECT_EQ(entry.sessionId, "sess-m");
    // Both entries still play through the session, so closing it here would break whichever one is
    // picked.
    EXPECT_TRUE(closedSessions(*engine).empty());
}

class DramaMatchesTest : public StorageTest {};

TEST_F(DramaMatchesTest, AFailedLookupIsAskedAgainAndAnAnswerIsKept) {
    open();
    FakeEdgeService edge;
    edge.setCatalog(R"([{"slug":"one","url":"https://www.dramahall.example/one","title":"One","tmdbId":5}])");
    AsianDramaServiceOptions o;
    o.edgeBaseUrl = edgeUrl(edge);
    // A plain pointer to the fixture's storage, which has to outlive the matches built from these
    // options.
    o.storage = storage.get();
    AsianDramaMatches matches{AsianDramaService(std::move(o))};

    // Fails one download; later ones get the catalogue set above. The lookup then returns an empty
    // list instead of throwing, which looks just like a title without matches, so the tracker of
    // answers must tell the two apart and keep only the second.
    edge.scriptNext(FakeEdgeService::kCatalogPath, Reply::text("down", 503));
    EXPECT_TRUE(run(matches.get(5)).empty());
    EXPECT_EQ(run(matches.get(5)).size(), 1u);  // asked again
    const std::size_t downloads = edge.requests(FakeEdgeService::kCatalogPath).size();
    // The failed download and the one that replaced it.
    EXPECT_EQ(downloads, 2u);
    EXPECT_EQ(run(matches.get(5)).size(), 1u);
    EXPECT_TRUE(run(matches.get(6)).empty());  // an answer of no shows is an answer too
    EXPECT_TRUE(run(matches.get(6)).empty());
    // Still 2: the repeat for 5 and both lookups for 6 were answered without another download, so
    // the catalogue serves other ids too.
    EXPECT_EQ(edge.requests(FakeEdgeService::kCatalogPath).size(), downloads);
}

using ResolutionWriteTest = StorageTest;

TEST_F(ResolutionWriteTest, AFailedWriteOfThePreferredResolutionIsLoggedNotThrown) {
    auto& s = open();
    SettingsNotifier n(s);
    // Dropped once the storage and the notifier are up, so that it is the setter's write that
    // meets the missing table.
    sqlOnFile(boxPath(kSettingsBoxName), "DROP TABLE entries");
    LogCatcher log;
    EXPECT_NO_THROW(run(n.setPreferredResolution(720)));
    // The new value holds in memory although it wasn't saved, so the quality switch can go on with
    // it.
    EXPECT_EQ(n.settings().preferredResolution, 720);
    EXPECT_TRUE(log.contains("preferred resolution not saved"));
    // Also proves that the table is really broken: without a failing write the check above would
    // pass for nothing.
    EXPECT_ANY_THROW(run(n.setLocaleCode("vi")));  // the other setters still report it
}

}  // namespace
}  // namespace zelvik::app::testing
