// GIO first: Qt's keyword macros would rewrite its `signals` members.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "core/platform/reduced_motion.hpp"
#include "features/shell/providers/shell_hubs.hpp"
#include "l10n/app_localizations.hpp"

using namespace zelvik::app;

// A row holds a hub, then what it becomes in compact and in expanded navigation. Sports, for
// instance, folds into live when compact and stays itself when expanded, while the grouped catalog
// hub goes the other way and opens as movies.
TEST(NormalizeTvHubId, MapsEveryHubOntoTheHubEachDensityShows) {
    using H = AppHubId;
    struct Row {
        H hub, compact, expanded;
    };
    const Row rows[] = {
        {H::search, H::search, H::search},       {H::home, H::home, H::home},
        {H::movies, H::catalog, H::movies},      {H::tv, H::catalog, H::tv},
        {H::anime, H::catalog, H::anime},        {H::asianDrama, H::catalog, H::asianDrama},
        {H::catalog, H::catalog, H::movies},     {H::sports, H::live, H::sports},
        {H::liveTv, H::live, H::liveTv},         {H::live, H::live, H::sports},
        {H::myList, H::library, H::myList},      {H::history, H::library, H::history},
        {H::library, H::library, H::myList},     {H::settings, H::settings, H::settings},
    };
    // The count is written by hand, so a new hub needs both a row here and a new number.
    ASSERT_EQ(std::size(rows), 14u);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(nameOf(r.hub)));
        EXPECT_EQ(normalizeTvHubId(r.hub, ResolvedNavDensity::compact), r.compact);
        EXPECT_EQ(normalizeTvHubId(r.hub, ResolvedNavDensity::expanded), r.expanded);
        // Every effective hub is one the density's navigation lists.
        auto listed = [](ResolvedNavDensity d, H hub) {
            auto l10n = lookupAppLocalizations("en");
            for (const auto& spec : tvDestinationsFor(d, *l10n))
                if (spec.hubId == hub) return true;
            return false;
        };
        EXPECT_TRUE(listed(ResolvedNavDensity::compact, r.compact));
        EXPECT_TRUE(listed(ResolvedNavDensity::expanded, r.expanded));
        // Names must survive the round trip through text, so changing one spelling means changing
        // both functions.
        EXPECT_EQ(parseAppHubId(nameOf(r.hub)), r.hub);
    }
    // An unknown name gives nullopt, not a default hub. Since home's own name parses in the loop
    // above, this also pins its spelling as different from "Home".
    EXPECT_EQ(parseAppHubId("Home"), std::nullopt);
}

TEST(ShellHubScreens, BrowseHubsCarryTheirKeysAndMediaTypes) {
    EXPECT_EQ(shellHubScreen(AppHubId::home).type, "TvHomeScreen");
    EXPECT_EQ(shellHubScreen(AppHubId::asianDrama).type, "TvFilteredBrowseScreen");
    // The filtered browse type does not name a hub, so the key and media type have to tell this
    // one apart.
    EXPECT_EQ(shellHubScreen(AppHubId::asianDrama).key, "browse_asian_drama");
    EXPECT_EQ(shellHubScreen(AppHubId::asianDrama).mediaType, "asian_drama");
    EXPECT_TRUE(shellHubScreen(AppHubId::history).hasAutofocusFirst);
    EXPECT_FALSE(shellHubScreen(AppHubId::library).hasAutofocusFirst);
    EXPECT_EQ(shellHubScreen(AppHubId::settings).type, "TvSettingsScreen");
}

TEST(NavChromeSizes, RailsByWidthTopBarsByHeight) {
    using P = AppThemePreset;
    EXPECT_EQ(tvNavRailCollapsedWidth(P::classic), 72);
    EXPECT_EQ(tvNavRailExpandedWidth(P::classic), 240);
    EXPECT_EQ(tvNavRailCollapsedWidth(P::kineticHub), 64);
    EXPECT_EQ(tvNavRailExpandedWidth(P::kineticHub), 216);
    EXPECT_EQ(tvNavTopBarHeight(P::cinemaProgram), 56);
    EXPECT_EQ(tvNavTopBarHeight(P::broadcastDeck), 52);
    EXPECT_EQ(tvNavTopBarHeight(P::ambientStage), 64);
    // A preset has either a rail or a top bar here, and the size of the one it lacks is 0: classic
    // has no bar, ambientStage no rail.
    EXPECT_EQ(tvNavTopBarHeight(P::classic), 0);
    EXPECT_EQ(tvNavRailCollapsedWidth(P::ambientStage), 0);
}

// GSettings caches its schema source per process, so each case reads it in a fresh one.
class GnomeReducedMotion : public ::testing::Test {
protected:
    // The "fast" style only forks, so the child would inherit a schema source the parent had
    // already loaded; "threadsafe" starts the program anew. googletest restores its flags after
    // each test, hence SetUp.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GnomeReducedMotion, WithoutTheSchemaMotionStaysOn) {
    // The case runs again in the child up to its statement: the child makes a folder of its own.
    QTemporaryDir empty;
    // The variables are set inside the statement, so they change the child alone, and before GIO
    // first looks for schemas. The exit code carries the answer: 0 for motion on, 1 for reduced.
    EXPECT_EXIT(
        {
            setenv("GSETTINGS_SCHEMA_DIR", empty.path().toLocal8Bit().constData(), 1);
            setenv("XDG_DATA_DIRS", empty.path().toLocal8Bit().constData(), 1);
            const bool reduced = ReducedMotion::readGnomeSetting();
            empty.remove();  // _Exit runs no destructor
            std::_Exit(reduced ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GnomeReducedMotion, FollowsEnableAnimations) {
    EXPECT_EXIT(
        {
            setenv("GSETTINGS_BACKEND", "memory", 1);
            std::_Exit(ReducedMotion::readGnomeSetting() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    // The memory backend lives as long as the process, so the value outlasts this settings object
    // and the read below finds it, without touching the user's own settings. g_settings_new aborts
    // when the schema is not installed, so this case needs it.
    EXPECT_EXIT(
        {
            setenv("GSETTINGS_BACKEND", "memory", 1);
            GSettings* settings = g_settings_new("org.gnome.desktop.interface");
            g_settings_set_boolean(settings, "enable-animations", FALSE);
            g_object_unref(settings);
            std::_Exit(ReducedMotion::readGnomeSetting() ? 1 : 0);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(ReducedMotion, AnInjectedSourceReplacesTheDesktop) {
    ReducedMotion motion;
    ReducedMotion::setSource([] { return true; });
    EXPECT_TRUE(motion.disableAnimations());
    // The source is static and would answer true in later tests too. The check above is an EXPECT,
    // so this line runs even when it fails.
    ReducedMotion::setSource({});
}
