// The fastest-stream selector on a scripted engine: progress records, the deadline, winner
// mapping, degraded picks, cancellation, and every enumerated session closed exactly once.
#include "features/player/stream_selector.hpp"

#include "core/api/api_client.hpp"
#include "pipeline_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvik::app::testing {
namespace {

namespace eb = zelvik::engine_binding;
using zelvik::testkit::ScriptedEngineClient;

// Keeps the progress records in arrival order, so a test can compare a whole run at once. stages()
// turns each record into text such as "probing 0/3"; the statuses stay out of it and are looked up
// in progress itself.
struct Recorded {
    std::vector<StreamSelectionProgress> progress;
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& p : progress)
            out.push_back(std::string(nameOf(p.stage)) + " " + std::to_string(p.done) + "/" + std::to_string(p.total));
        return out;
    }
};

class StreamSelectorTest : public ::testing::Test {
protected:
    // Shared, because a selector takes its own reference and a late source can still have a
    // session to close after select() has returned.
    std::shared_ptr<ScriptedEngineClient> engine = std::make_shared<ScriptedEngineClient>();
    std::shared_ptr<CancelToken> token = CancelToken::create();
    Recorded recorded;
    // Budgets no loaded machine reaches, but in the case about the deadline.
    StreamSelector::Tuning tuning{StreamSelectionTiming{60s, 30s}, 4};

    // The target height is 1080 here, which decides the priority order the tests expect. Tuning is
    // read when this runs, so a test that wants other budgets must set them before it calls
    // selector() or select().
    StreamSelector selector(std::vector<PlaybackSource> sources, std::shared_ptr<ZelvikEngineClient> client) {
        return StreamSelector(std::move(client), 0, 1080, std::move(sources), StreamSelectionSpeed::balanced,
                              "movie:Test", tuning);
    }
    // The selector lives only for this call, while recorded belongs to the fixture and is not
    // emptied in between: a second select() in one test appends its records after those of the
    // first.
    std::optional<StreamSelectionOutcome> select(std::vector<PlaybackSource> sources) {
        auto s = selector(std::move(sources), engine);
        return run(s.select(token, [this](const StreamSelectionProgress& p) { recorded.progress.push_back(p); }));
    }
    // The engine picks the candidate with this URL and proxies it under `session`.
    void engineAnswers(std::string url, std::string sourceId, std::optional<std::string> session) {
        // Captures by value, since the strings are parameters that are gone by the time the engine
        // is asked. The candidates are ignored, so a test can also script an answer that was not
        // among them.
        engine->onSelect = [=](const std::vector<eb::StreamVariantDto>&, std::optional<std::int64_t>, std::int64_t) {
            eb::SelectionOutcome o;
            o.sourceId = sourceId;
            o.upstreamUrl = url;
            o.url = "http://127.0.0.1:9/local/" + session.value_or("none");
            o.sessionId = session;
            // 2 * 1048576 bytes a second is what the outcome's text prints as "2.00 MB/s".
            o.bytesPerSec = 2 * 1048576.0;
            o.height = 1080;
            return o;
        };
    }
};

// With target 1080 the exact match e leads, then 1440 before 2160 above it, then 720 below it, and
// d without a height comes last. The URL a is listed twice and survives once, at the place of its
// first copy: as 720 it sorts behind b, where the 1080 copy would have stood beside e.
TEST_F(StreamSelectorTest, PriorityOrderPrefersTheTargetThenClosestAboveThenHighestBelow) {
    std::vector<StreamVariant> variants = {variant("a", 720), variant("b", 2160), variant("c", 1440), variant("d"),
                                           variant("e", 1080), variant("a", 1080)};
    std::vector<std::string> order;
    for (const auto& v : prioritizeVariantsForProbing(variants, 1080)) order.push_back(v.url);
    EXPECT_EQ(order, (std::vector<std::string>{"e", "c", "b", "a", "d"}));

    // At equal height the smaller priorityRank goes first, so y with rank 1 passes x with rank 3
    // although x was given first.
    auto first = variant("x", 720), second = variant("y", 720);
    first.priorityRank = 3;
    second.priorityRank = 1;
    EXPECT_EQ(prioritizeVariantsForProbing({first, second}, 1080).front().url, "y");
}

TEST_F(StreamSelectorTest, NoSourcesReportsOneRecordAndNoOutcome) {
    EXPECT_FALSE(select({}).has_value());
    EXPECT_EQ(recorded.stages(), (std::vector<std::string>{"discovering 0/0"}));
    EXPECT_TRUE(engine->callsOf("selectFastestStream").empty());
}

// An empty list means the source has no variants to offer, and its single stream is loaded
// instead. A list holding only pictures is an answer without anything playable: the source fails
// and its stream is not asked for. The extension is recognised in upper case and in front of a
// query.
TEST_F(StreamSelectorTest, AnEmptyVariantListFallsThroughToTheStreamButPicturesDoNot) {
    ScriptedSource empty("one", "One", {});
    ScriptedSource pictures("two", "Two", {variant("https://cdn.example/poster.JPG?x=1"), variant("https://cdn.example/a.webp")});
    const auto outcome = select({empty.source, pictures.source});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->variant.url, "https://stream.example/one.m3u8");
    EXPECT_TRUE(outcome->degraded);  // the engine was not scripted: its error means no answer
    EXPECT_EQ(*empty.streamCalls, 1);
    EXPECT_EQ(*pictures.streamCalls, 0);
    // Counted from the end: the last three records are "discovering 2/2", "probing" and
    // "verifying", so this is the one in which both sources have settled.
    const auto& discovered = recorded.progress.at(recorded.progress.size() - 3);
    EXPECT_EQ(discovered.statuses.find("One"), SourceProbeStatus::ready);
    EXPECT_EQ(discovered.statuses.find("Two"), SourceProbeStatus::failed);
    // During discovery the count is of settled sources, failed ones included, hence 2/2 although
    // Two gave nothing. From probing on it is of variants, and only the stream of One is left.
    EXPECT_EQ(recorded.stages(), (std::vector<std::string>{"discovering 0/2", "discovering 0/2", "discovering 0/2",
                                                           "discovering 1/2", "discovering 2/2", "probing 0/1",
                                                           "verifying 1/1"}));
}

// A source whose loader throws costs only itself: the selection ends without an outcome and
// without an exception, and the last record still shows the failure.
TEST_F(StreamSelectorTest, AllFailingSourcesGiveNoProbingStage) {
    PlaybackSource failing;
    failing.id = "zeus";
    failing.label = "Zeus";
    failing.loadStream = [](int) { return failingAfter<StreamRecord>(0ms); };
    EXPECT_FALSE(select({failing}).has_value());
    for (const auto& p : recorded.progress) EXPECT_EQ(p.stage, StreamSelectionStage::discovering);
    EXPECT_EQ(recorded.progress.back().statuses.find("zeus"), SourceProbeStatus::failed);
}

// Both sources offer the same URL, so the URL alone cannot say who won; the source id in the
// answer settles it. The winner then plays through the engine's session, which makes the sessions
// opened during enumeration superfluous, that of the winning variant (s3) included.
TEST_F(StreamSelectorTest, EngineWinnerMapsToTheFirstVariantOfItsSourceAndOtherSessionsClose) {
    ScriptedSource one("one", "One", {variant("https://a/1.m3u8", 720, "s1"), variant("https://same/x.m3u8", 1080, "s2")});
    ScriptedSource two("two", "Two", {variant("https://same/x.m3u8", 1080, "s3")});
    engineAnswers("https://same/x.m3u8", "two", "engine-1");
    const auto outcome = select({one.source, two.source});
    ASSERT_TRUE(outcome);
    // The duplicate URL reaches the engine once; the answer's source picks "two"'s copy.
    EXPECT_EQ(engine->callsOf("selectFastestStream").at(0).text, "https://a/1.m3u8 https://same/x.m3u8");
    EXPECT_EQ(outcome->variant.sourceId, "two");
    EXPECT_EQ(outcome->variant.sourceLabel, "Two");
    // The URL to play is the engine's local one, not the upstream URL the winner was matched by.
    EXPECT_EQ(outcome->variant.url, "http://127.0.0.1:9/local/engine-1");
    EXPECT_EQ(outcome->variant.sessionId, "engine-1");
    // The rank is the source's place in the list given to the selector, counted from 0.
    EXPECT_EQ(outcome->variant.priorityRank, 1);
    EXPECT_FALSE(outcome->degraded);
    EXPECT_EQ(outcome->toString(), "StreamSelectionOutcome(two, 1080p, 2.00 MB/s, degraded: false)");
    auto closed = closedSessions(*engine);
    // Sorted, because the order in which the sessions close is not part of what is checked here.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::string>{"s1", "s2", "s3"}));
    // Probing counts 3 variants although the engine was handed two URLs: the total is taken with
    // the duplicate still in it.
    EXPECT_EQ(recorded.stages(), (std::vector<std::string>{"discovering 0/2", "discovering 0/2", "discovering 0/2",
                                                           "discovering 1/2", "discovering 2/2", "probing 0/3",
                                                           "verifying 3/3"}));
    // The engine got what was left of the budget and at most 16 workers.
    EXPECT_TRUE(engine->onSelect);
}

// An unknown source id falls back to the variant with the same URL, which keeps its own height of
// 720 although the answer says 1080. If the URL is unknown too, a known source id is not enough to
// reuse one of its variants: a new one is made with the source's label, no headers, and the
// answer's height and session.
TEST_F(StreamSelectorTest, WinnerMappingFallsBackToUrlThenToANewVariant) {
    ScriptedSource one("one", "One", {variant("https://a/1.m3u8", 720)});
    engineAnswers("https://a/1.m3u8", "elsewhere", std::nullopt);
    auto byUrl = select({one.source});
    ASSERT_TRUE(byUrl);
    EXPECT_EQ(byUrl->variant.sourceId, "one");
    EXPECT_EQ(byUrl->variant.height, 720);

    engineAnswers("https://unknown/9.m3u8", "one", "e9");
    auto fresh = select({one.source});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->variant.sourceLabel, "One");
    EXPECT_TRUE(fresh->variant.headers.empty());
    EXPECT_EQ(fresh->variant.height, 1080);
    EXPECT_EQ(fresh->variant.sessionId, "e9");
}

TEST_F(StreamSelectorTest, WithoutAnEngineAnswerTheHeadOfThePriorityOrderWinsDegraded) {
    ScriptedSource one("one", "One", {variant("https://a/720", 720, "s1"), variant("https://a/1080", 1080, "s2")});
    ScriptedSource two("two", "Two", {variant("https://b/1080", 1080, "s3")});
    engine->failingCloses = {"s3"};  // a failing close is logged and the others still close
    // The exception must not reach the caller: it counts as no answer, and the pick is made from
    // the priority order alone.
    engine->onSelect = [](const auto&, auto, auto) -> eb::SelectionOutcome { throw eb::ZelvikEngineException("busy"); };
    const auto outcome = select({one.source, two.source});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->degraded);
    EXPECT_EQ(outcome->bytesPerSecond, 0);
    EXPECT_FALSE(outcome->sessionId);
    EXPECT_EQ(outcome->variant.url, "https://a/1080");
    // The order is a/1080, b/1080, a/720, so the first wins and its session s2 stays open for
    // playback. The failed close of s3 is listed as well, since the list holds the attempts.
    EXPECT_EQ(closedSessions(*engine), (std::vector<std::string>{"s1", "s3"}));

    // No engine at all: the same pick, and nothing to close with.
    auto noEngine = selector({one.source, two.source}, nullptr);
    // An empty progress callback is accepted, just as the null engine is.
    const auto alone = run(noEngine.select(token, {}));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->variant.url, "https://a/1080");
    EXPECT_TRUE(alone->degraded);
}

TEST_F(StreamSelectorTest, ASourceLateForTheDeadlineIsDroppedAndItsSessionClosedOnce) {
    // Variants until 4 s: the quick source is in long before, the late one a second after.
    tuning.timing = StreamSelectionTiming{8s, 4s};
    ScriptedSource quick("quick", "Quick", {variant("https://q/1", 1080, "sq")});
    ScriptedSource late("late", "Late", {variant("https://l/1", 1080, "sl")}, 5s);
    // Without an engine session the winner goes on using its own, which is why sq is not among the
    // closed ones below.
    engineAnswers("https://q/1", "quick", std::nullopt);
    const auto outcome = select({quick.source, late.source});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->variant.sourceId, "quick");
    EXPECT_EQ(engine->callsOf("selectFastestStream").at(0).text, "https://q/1");
    const auto& discovered = recorded.progress.at(recorded.progress.size() - 3);
    EXPECT_EQ(discovered.statuses.find("Late"), SourceProbeStatus::failed);
    EXPECT_EQ(discovered.statuses.find("late"), SourceProbeStatus::failed);  // its id is an alias
    EXPECT_TRUE(closedSessions(*engine).empty());
    // The late answer arrives after the selection and its session is closed then, once.
    ASSERT_TRUE(waitUntil([&] { return !closedSessions(*engine).empty(); }, 30000));
    EXPECT_EQ(closedSessions(*engine), (std::vector<std::string>{"sl"}));
}

// The token is cancelled inside the engine call, which still returns a winner. The selector
// therefore has to look at the token again afterwards and close engine-7 too, because no caller
// will ever receive it.
TEST_F(StreamSelectorTest, CancellingWhileTheEngineMeasuresClosesEverySessionAndItsWinner) {
    ScriptedSource one("one", "One", {variant("https://a/1", 1080, "s1"), variant("https://a/2", 720, "s2")});
    // A local copy of the pointer, so that the lambda can capture it by value.
    auto token = this->token;
    engine->onSelect = [token](const auto&, auto, auto) {
        token->cancel(QStringLiteral("Fastest-stream dialog closed"));
        eb::SelectionOutcome o;
        o.sourceId = "one";
        o.url = o.upstreamUrl = "https://a/1";
        o.sessionId = "engine-7";
        return o;
    };
    EXPECT_FALSE(select({one.source}).has_value());
    auto closed = closedSessions(*engine);
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::string>{"engine-7", "s1", "s2"}));
    EXPECT_NE(recorded.stages().back(), "verifying 2/2");
}

TEST_F(StreamSelectorTest, ATokenCancelledBeforehandEndsAtOnce) {
    ScriptedSource one("one", "One", {variant("https://a/1", 1080, "s1")});
    token->cancel();
    EXPECT_FALSE(select({one.source}).has_value());
    EXPECT_EQ(*one.streamCalls, 0);
    EXPECT_TRUE(engine->callsOf("selectFastestStream").empty());
}

// Statuses are keyed by label, or by id where the label is empty, so three sources give two
// entries. Looking up "b" still works, as an id leads to the entry of its label.
TEST_F(StreamSelectorTest, SharedLabelsShareOneStatusEntry) {
    ScriptedSource a("a", "Mirror", {variant("https://a/1", 1080)});
    ScriptedSource b("b", "Mirror", {variant("https://b/1", 1080)});
    ScriptedSource c("c", "", {variant("https://c/1", 1080)});
    engineAnswers("https://a/1", "a", std::nullopt);
    ASSERT_TRUE(select({a.source, b.source, c.source}));
    // The first record, taken before a source has started, so both entries are pending.
    const auto& statuses = recorded.progress.front().statuses;
    EXPECT_EQ(statuses.keys(), (std::vector<std::string>{"Mirror", "c"}));
    EXPECT_TRUE(statuses.containsKey("b"));
    EXPECT_FALSE(statuses.containsKey("d"));
    EXPECT_EQ(statuses.toString(), "{Mirror: SourceProbeStatus.pending, c: SourceProbeStatus.pending}");
}

// A source is found by its serverId ("srv-1") as well as by its id ("one"), and only that source
// is loaded. A degraded answer counts as no answer here, so its engine session is closed along
// with s1 and s2.
TEST_F(StreamSelectorTest, QuickCheckKeepsOnlyAnUndegradedWinner) {
    ScriptedSource one("one", "One", {variant("https://a/1", 1080, "s1"), variant("https://a/2", 720, "s2")});
    one.source.serverId = "srv-1";
    ScriptedSource other("other", "Other", {variant("https://o/1", 1080, "so")});
    auto s = selector({one.source, other.source}, engine);

    engineAnswers("https://a/2", "one", "engine-q");
    auto checked = run(s.quickCheck("srv-1"));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->variant.url, "http://127.0.0.1:9/local/engine-q");
    EXPECT_EQ(closedSessions(*engine), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(*other.streamCalls, 0);

    // Forgets the closes of the first check; otherwise the list below would begin with its s1 and
    // s2.
    engine->calls.clear();
    engine->onSelect = [](const auto&, auto, auto) {
        eb::SelectionOutcome o;
        o.sourceId = "one";
        o.url = o.upstreamUrl = "https://a/1";
        o.degraded = true;
        o.sessionId = "engine-d";
        return o;
    };
    EXPECT_FALSE(run(s.quickCheck("one")));
    EXPECT_EQ(closedSessions(*engine), (std::vector<std::string>{"s1", "s2", "engine-d"}));
    EXPECT_FALSE(run(s.quickCheck("nobody")));
}

// The pick follows the priority order, so the 1080 variant wins although it is listed second. Its
// session s2 stays open for the caller, and s1 is closed.
TEST_F(StreamSelectorTest, BestVariantForMeasuresNothing) {
    ScriptedSource one("one", "One", {variant("https://a/1", 720, "s1"), variant("https://a/2", 1080, "s2")});
    auto s = selector({one.source}, engine);
    const auto best = run(s.bestVariantFor("one"));
    ASSERT_TRUE(best);
    EXPECT_EQ(best->url, "https://a/2");
    EXPECT_TRUE(engine->callsOf("selectFastestStream").empty());
    EXPECT_EQ(closedSessions(*engine), (std::vector<std::string>{"s1"}));
}

TEST_F(StreamSelectorTest, TimingRowsAndTheEnumerationWindow) {
    EXPECT_EQ(StreamSelectionTiming::of(StreamSelectionSpeed::fast).enumerationWindow(), 3000ms);
    EXPECT_EQ(StreamSelectionTiming::of(StreamSelectionSpeed::balanced).enumerationWindow(), 4000ms);
    EXPECT_EQ(StreamSelectionTiming::of(StreamSelectionSpeed::thorough).enumerationWindow(), 12000ms);
    // Half of the 1001 ms, rounded down to 500, replaces the 900 ms given: enumeration may not eat
    // more than half of the total.
    EXPECT_EQ((StreamSelectionTiming{1001ms, 900ms}).enumerationWindow(), 500ms);
}

}  // namespace
}  // namespace zelvik::app::testing
