// The fastest-stream dialog's state over a real selector and a scripted engine: the bar's
// fraction, the single close with the outcome, cancelling, disposal and reduced motion.
#include "features/player/widgets/fastest_stream_dialog.hpp"

#include "core/api/api_client.hpp"
#include "core/platform/reduced_motion.hpp"
#include "pipeline_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace eb = zelvik::engine_binding;
using zelvik::testkit::ScriptedEngineClient;

// The two trailing fields stay empty; the fraction cases need only the stage and its counts.
StreamSelectionProgress progressOf(StreamSelectionStage stage, int done, int total) {
    return {stage, done, total, {}, std::nullopt};
}

class FastestStreamDialogTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedEngineClient> engine = std::make_shared<ScriptedEngineClient>();
    // The motion source is static, so one set by a test would otherwise still be in force for the
    // tests after it.
    void TearDown() override { ReducedMotion::setSource({}); }

    // The timing values of 60 s and 30 s lie far above the millisecond delays of the scripted
    // sources, so the scripted answers and not a timeout decide how a test ends.
    std::shared_ptr<StreamSelector> selector(std::vector<PlaybackSource> sources) {
        return std::make_shared<StreamSelector>(engine, 0, 1080, std::move(sources), StreamSelectionSpeed::fast,
                                                std::nullopt, StreamSelector::Tuning{StreamSelectionTiming{60s, 30s}, 2});
    }
};

// Discovery fills the bar from 0.06 to 0.36: 1 of 2 gives 0.06 + 0.30 / 2 = 0.21, and 3 of 2 is
// held at 0.36 rather than running past it. An unknown total of 0 shows a fixed 0.12. Probing
// starts where discovery ends, and verifying runs from 0.86 to 1.0.
TEST_F(FastestStreamDialogTest, BarFractionPerStage) {
    struct Case {
        StreamSelectionStage stage;
        int done, total;
        double fraction;
    };
    using S = StreamSelectionStage;
    for (const auto& c : std::vector<Case>{{S::discovering, 0, 0, 0.12}, {S::discovering, 1, 2, 0.21},
                                           {S::discovering, 3, 2, 0.36}, {S::probing, 0, 5, 0.36},
                                           {S::verifying, 5, 5, 1.0}, {S::verifying, 0, 4, 0.86}})
        EXPECT_NEAR(FastestStreamDialogState::progressTargetOf(progressOf(c.stage, c.done, c.total)), c.fraction, 1e-9);
}

TEST_F(FastestStreamDialogTest, ClosesOnceWithTheOutcomeAndDrawsEveryRecord) {
    ScriptedSource one("one", "One", {variant("https://a/1", 1080, "s1")}, 20ms);
    ScriptedSource two("two", "Two", {}, 20ms);
    // Source two offers nothing in either way: its variants are empty and its stream throws after
    // 10 ms. That makes its card end as failed while source one still wins.
    two.source.loadStream = [](int) { return failingAfter<StreamRecord>(10ms); };
    // The scripted choice names source one and the URL of its only variant, and the test expects
    // the outcome to carry that source's variant.
    engine->onSelect = [](const auto&, auto, auto) {
        eb::SelectionOutcome o;
        o.sourceId = "one";
        o.url = o.upstreamUrl = "https://a/1";
        o.bytesPerSec = 1000;
        return o;
    };
    // The backdrop's host equals the last argument, which marks it as a placeholder, so the dialog
    // must not treat the image as usable.
    FastestStreamDialogState state(selector({one.source, two.source}), "Title", "S1 E2",
                                   "https://placehold.co/500x750?text=x", 1080, nullptr, QStringLiteral("placehold.co"));
    EXPECT_FALSE(state.hasUsableBackdrop());
    EXPECT_EQ(state.cards().size(), 2);
    // Before start() the cards already exist with status 0, and the bar stands at 0.06, the
    // discovery value for none of two sources done.
    EXPECT_EQ(state.cards()[0].toMap()["status"].toInt(), 0);
    EXPECT_NEAR(state.progressTarget(), 0.06, 1e-9);
    std::vector<double> fractions;
    // Both signals are connected before start(), so no step of the bar and no close can be missed.
    QObject::connect(&state, &FastestStreamDialogState::progressChanged, [&] { fractions.push_back(state.progressTarget()); });
    int closes = 0;
    QObject::connect(&state, &FastestStreamDialogState::closedChanged, [&] { ++closes; });
    state.start();
    const auto outcome = run(state.result());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->variant.sourceId, "one");
    EXPECT_EQ(closes, 1);
    EXPECT_NEAR(fractions.back(), 1.0, 1e-9);
    // The step before the end is 0.36, discovery complete. The scripted selection returns at once,
    // so the bar goes from there straight to 1.0.
    EXPECT_NEAR(fractions.at(fractions.size() - 2), 0.36, 1e-9);
    EXPECT_EQ(state.cards()[1].toMap()["status"].toInt(), static_cast<int>(SourceProbeStatus::failed));
    state.cancel();  // closed already: no effect
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(state.outcome());

    // Texts follow a locale set after the dialog has closed. The counter reads 1 of 1 although two
    // cards are drawn.
    state.setLocale("zh_CN");
    EXPECT_EQ(state.counterText(), QStringLiteral("正在测试第 1 / 1 个来源"));
    EXPECT_EQ(state.stageLabel(), QStringLiteral("正在选择最佳画质..."));
}

// Cancelling comes long before the source's 100 ms are over. The caller gets its empty result at
// once, but discovery still finishes later and brings a variant with an open session, which has to
// be closed or it would stay open in the engine.
TEST_F(FastestStreamDialogTest, CancelReturnsNoneAtOnceAndTheLateSelectionClosesItsSessions) {
    ScriptedSource slow("one", "One", {variant("https://a/1", 1080, "s1")}, 100ms);
    FastestStreamDialogState state(selector({slow.source}), "Title", "", "", 0);
    state.start();
    state.cancel();
    EXPECT_TRUE(state.closed());
    EXPECT_FALSE(run(state.result()));
    // This wait has to come before the last check: only after the late discovery has ended does
    // the absence of a select call prove anything.
    ASSERT_TRUE(waitUntil([&] { return !closedSessions(*engine).empty(); }, 30000));
    EXPECT_EQ(closedSessions(*engine), (std::vector<std::string>{"s1"}));
    EXPECT_TRUE(engine->callsOf("selectFastestStream").empty());
}

TEST_F(FastestStreamDialogTest, NoSourcesClosesWithNoneAndReducedMotionHoldsAStillPose) {
    // Set before the state is built, so the first values read from it already belong to reduced
    // motion.
    ReducedMotion::setSource([] { return true; });
    FastestStreamDialogState state(selector({}), "", "", "", 720);
    EXPECT_TRUE(state.cards().isEmpty());
    // No sources means a total of 0, the fixed 0.12 of the fraction cases.
    EXPECT_NEAR(state.progressTarget(), 0.12, 1e-9);
    EXPECT_TRUE(state.reduceMotion());
    EXPECT_EQ(state.transitionMs(), 0);
    EXPECT_EQ(state.barMs(), 0);
    // With motion reduced, phase, pulse and bar height hold constant values, so the dialog shows a
    // still picture.
    EXPECT_DOUBLE_EQ(state.phase(), 0.25);
    EXPECT_DOUBLE_EQ(state.pulse(), 0.5);
    EXPECT_DOUBLE_EQ(state.equalizerBarHeight(1), 8);
    // At 300 two cards share a row with a gap of 8: (300 - 8) / 2 = 146. At 280 a card takes the
    // whole width.
    EXPECT_DOUBLE_EQ(state.cardWidth(300), 146);
    EXPECT_DOUBLE_EQ(state.cardWidth(280), 280);
    state.start();
    EXPECT_FALSE(run(state.result()));

    ReducedMotion::setSource([] { return false; });
    // The state is told to read the environment again after the source has changed; the durations
    // checked next are the ones for full motion.
    state.refreshEnvironment();
    EXPECT_EQ(state.transitionMs(), 200);
    EXPECT_EQ(state.backdropFadeMs(), 220);
}

}  // namespace
}  // namespace zelvik::app::testing
