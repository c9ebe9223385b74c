// A person with a remote, from launch on: the test copy of the program against the stand-in
// world, keys sent as a remote's, what happened read from the stand-ins' request logs, the
// program's boxes and its window. Screenshots of each step land in the build tree.
#include "journey.hpp"

#include "zelvik/testkit/account_server.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <string>

namespace zelvik::e2e {
namespace {

namespace fs = std::filesystem;

// Rows of a box file of the program.
std::size_t boxSize(const fs::path& dataDir, const std::string& box) {
    sqlite3* db = nullptr;
    std::size_t n = 0;
    if (sqlite3_open_v2((dataDir / (box + ".db")).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries", -1, &count, nullptr) == SQLITE_OK) {
            if (sqlite3_step(count) == SQLITE_ROW) n = std::size_t(sqlite3_column_int64(count, 0));
            sqlite3_finalize(count);
        }
    }
    sqlite3_close(db);
    return n;
}

class EndToEnd : public Journey {
protected:
    // Requests for artwork of the TMDB image host whose file name starts with `stem`.
    std::size_t artworkRequests(const std::string& stem) {
        std::size_t n = 0;
        for (const auto& r : world.tmdb().origin().requests())
            if (r.path.rfind("/t/p/", 0) == 0 && r.path.find("/" + stem) != std::string::npos) ++n;
        return n;
    }
    std::optional<std::string> setting(const std::string& key) const {
        return boxValue(copy.data_dir, "rovella_settings", key);
    }
};

// The exit screen: the app's logo in the accent at the middle of the page.
bool showsExitScreen(const Picture& p) { return isAccent(p.at(615, 160)) && isAccent(p.at(640, 296)); }

// The search page's field holding the focus: its white ring across the top of the page.
bool searchFieldFocused(const Picture& p) { return holds(p, 0xFFFFFF, 300, 30, 800, 6, 0.25); }

// The on-screen keyboard open under the results: the yellow ring of its focused first key.
bool keyboardOpen(const Picture& p) { return holds(p, 0xFFFF00, 160, 440, 8, 30, 0.3); }

// The settings page with the focus in it: its gear in the accent by the title, the navigation
// folded.
bool showsSettings(const Picture& p) { return isAccent(p.at(136, 46)) && !navigationFocused(p); }

// The settings' language card, scrolled into view, holding the focus: its white ring's top edge.
bool languageCardFocused(const Picture& p) { return holds(p, 0xFFFFFF, 300, 355, 700, 30, 0.02); }

// The sign-in question over the home: Sign In in the accent, the focus ring on Cancel beside it.
bool showsSignInPrompt(const Picture& p) {
    return isAccent(p.at(831, 372)) && holds(p, 0xFFFFFF, 636, 370, 8, 30, 0.1);
}

// The home's error in place of its rows: "Failed to load titles" over the accent's Retry button.
bool showsCatalogueError(const Picture& p) { return isAccent(p.at(632, 368)) && isAccent(p.at(715, 390)); }

// The error's Retry holding the focus: the white ring along its top edge.
bool retryFocused(const Picture& p) { return holds(p, 0xFFFFFF, 640, 353, 70, 9, 0.15); }

// The back gate drops a Back that comes within 400 ms of the one before; counted from when the
// first one's effect was seen, this is past it however late that one landed.
constexpr auto kBackGate = 450ms;

// Launch, splash, the home with its rows and posters, search by two letters, the language
// changed in settings and the home's texts with it, a title put in My List; a second launch
// finds the language and My List.
TEST_F(EndToEnd, HomeSearchSettingsAndMyListOutliveARestart) {
    {
        ProgramSession app(copy);
        ASSERT_TRUE(app.waitForWindow());
        // The splash's first frame: its near-black page drawn in the window (the film strip and
        // the light follow within some two seconds, too briefly to wait for under load).
        ASSERT_TRUE(waitToSee(app, "01-splash", [](const Picture& p) { return p.shareUnlike(0x000000, 0, 0, 1280, 40, 8) > 0.05; }, kStartUp));

        // The home loads its rows and their posters behind the theme picker of the first start.
        ASSERT_TRUE(waitToSee(app, "02-theme-picker", showsThemePicker, kStartUp));
        EXPECT_TRUE(waitUntil([&] { return artworkRequests("poster-") >= 4; }));
        EXPECT_GE(tmdbRequests("/trending"), 1u);
        ASSERT_TRUE(dismissThemePicker(app, "02-theme-picker"));
        ASSERT_TRUE(waitToSee(app, "03-home", showsHomeWithPosters));
        const Picture english = Picture::read(shot("03-home"));

        // Search, then two letters: the one title holding them is found and its poster drawn.
        app.press("Up");
        app.press("Return");
        ASSERT_TRUE(waitToSee(app, "04-search-field", searchFieldFocused));
        app.press("Return");
        ASSERT_TRUE(waitToSee(app, "04-search-keyboard", keyboardOpen));
        app.type("Ha");
        EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/search/multi", "query=Ha") >= 1; }));
        EXPECT_TRUE(waitUntil([&] { return artworkRequests("poster-1002") >= 1; }));
        // Back closes the on-screen keyboard over the results and leaves the field for the bar.
        app.press("Escape");
        ASSERT_TRUE(waitToSee(app, "04-search", [](const Picture& p) {
            return !keyboardOpen(p) && p.shareUnlike(kBackground, 140, 240, 190, 240) > 0.8;
        }));

        // Settings: down to the language card, which moves English to Chinese.
        app.press("Left");
        ASSERT_TRUE(waitToSee(app, "05-navigation", navigationFocused));
        app.press("Down", 10);
        app.press("Return");
        ASSERT_TRUE(waitToSee(app, "05-settings", showsSettings));
        const Picture englishSettings = Picture::read(shot("05-settings"));
        app.press("Down", 6);
        ASSERT_TRUE(waitToSee(app, "05-settings-language", languageCardFocused));
        app.press("Return");
        ASSERT_TRUE(waitUntil([&] { return setting("locale_code") == "\"zh\""; }));
        // The page drawn again in the new language: its title changed.
        ASSERT_TRUE(waitToSee(app, "05-settings-chinese", [&](const Picture& p) {
            return showsSettings(p) && p.differenceIn(englishSettings, 160, 30, 150, 50) > 0.05;
        }));

        // Home again: its texts and the catalogue now come in Chinese. (Left, not Back: the
        // chrome rebuilt in the new language may already hold the focus, and Back there exits.)
        app.press("Left");
        app.press("Up", 9);
        app.press("Return");
        EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/trending", "language=zh") >= 1; }));
        ASSERT_TRUE(waitToSee(app, "06-home-chinese", [&](const Picture& p) {
            return showsHomeWithPosters(p) && billboardPlayFocused(p) && p.differenceIn(english, 272, 120, 520, 200) > 0.05;
        }));

        // The billboard's film into My List (focus is on its Play button).
        app.press("Right");
        app.press("Return");
        ASSERT_TRUE(waitUntil([&] { return boxSize(copy.data_dir, "rovella_favorites") == 1; }));
        look(app, "07-my-list-added");

        // Back to the navigation, back again to the exit screen, whose "Exit App" has the focus.
        app.press("Escape");
        ASSERT_TRUE(waitToSee(app, "08-navigation", navigationFocused));
        std::this_thread::sleep_for(kBackGate);
        app.press("Escape");
        ASSERT_TRUE(waitToSee(app, "08-exit-screen", showsExitScreen));
        app.press("Return");
        ASSERT_EQ(app.waitForExit(60s), 0);
    }

    world.tmdb().origin().clear_log();
    ProgramSession again(copy);
    ASSERT_TRUE(again.waitForWindow());
    // No theme picker the second time; the catalogue asked in the kept language.
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/trending", "language=zh") >= 1; }));
    ASSERT_TRUE(waitToSee(again, "09-second-launch-home",
                          [](const Picture& p) { return showsHomeWithPosters(p) && navigationFocused(p); }, kStartUp));
    again.press("Down", 7);
    again.press("Return");
    // Its one card, the grid's first: the poster of the film kept.
    EXPECT_TRUE(waitToSee(again, "10-second-launch-my-list",
                          [](const Picture& p) { return p.shareUnlike(kBackground, 150, 120, 220, 280) > 0.9; }));
    EXPECT_EQ(boxSize(copy.data_dir, "rovella_favorites"), 1u);
}

// The catalogue down at launch: the home shows its error with Retry; once the service is back,
// Retry brings the rows.
TEST_F(EndToEnd, HomeRecoversFromTheCatalogueBeingDown) {
    world.tmdb().set_outage(503);
    ProgramSession app(copy);
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(dismissThemePicker(app));
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/trending") >= 1; }));
    ASSERT_TRUE(waitToSee(app, "02-home-catalogue-down", showsCatalogueError));
    EXPECT_FALSE(showsHomeWithPosters(Picture::read(shot("02-home-catalogue-down"))));

    world.tmdb().set_outage(0);
    // Return once Retry holds the focus: the focus settles there a turn after entering the home,
    // and a Return handled before that (two presses read at once on a loaded machine) is lost.
    app.press("Right");
    ASSERT_TRUE(waitToSee(app, "03-retry-focused", retryFocused));
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "04-home-after-retry", showsHomeWithPosters));
}

// A second launch with a sign-in link hands the link to the running program and ends; the
// running one asks the account server whose token it is, asks the user, signs in and
// synchronises. The server failing the first push loses nothing kept on the device.
TEST_F(EndToEnd, SignInLinkOfASecondLaunchAndAFailedSyncKeepLocalState) {
    const std::string token = world.account().add_account({"u-ada", "Ada Lovelace", "ada@example.test", std::nullopt}, "secret");
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    // Into the home (its billboard's Play), then its My List button.
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "02-home-billboard", billboardPlayFocused));
    app.press("Right");
    app.press("Return");
    ASSERT_TRUE(waitUntil([&] { return boxSize(copy.data_dir, "rovella_favorites") == 1; }));

    world.account().fail_next("/api/sync/push", 500, R"({"error":"internal"})");
    ProgramSession second(copy, {"revoduzozede://auth?token=" + token});
    EXPECT_EQ(second.waitForExit(60s), 0);
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(waitUntil([&] { return !world.account().requests("/api/auth/get-session").empty(); }));
    // The prompt's focus starts on Cancel.
    ASSERT_TRUE(waitToSee(app, "03-sign-in-prompt", showsSignInPrompt));
    app.press("Right");
    app.press("Return");
    EXPECT_TRUE(waitUntil([&] { return !world.account().requests("/api/sync/push").empty(); }));
    // The synchronisation gave up on the failed push.
    EXPECT_TRUE(waitUntil([&] { return app.output().find("[sync] ") != std::string::npos; }));
    look(app, "04-after-failed-sync");
    EXPECT_EQ(boxSize(copy.data_dir, "rovella_favorites"), 1u);
    EXPECT_TRUE(app.running());
}

// A film from the home: its page, Play, the fastest-stream dialog measuring both sources through
// the engine, the film plays the winning HLS source (no fall back to the MP4); Back returns to its
// page with the position kept in the playback box.
TEST_F(EndToEnd, FilmPlaysThroughTheFastestStreamAndItsPositionIsKept) {
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    // Into the home, onto its billboard's Play, which opens the film's page.
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "02-home-billboard", billboardPlayFocused));
    app.press("Return");
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/movie/1001") >= 1; }));
    ASSERT_TRUE(waitToSee(app, "03-film-page", showsTitlePage));

    app.press("Return");  // "Play Movie", focused when the page opens
    EXPECT_TRUE(waitUntil([&] { return !world.media().requests("/pages/zeus.json").empty(); }));
    look(app, "04-fastest-stream-dialog");
    // Both sources measured, then the HLS played on: more segments than a measurement takes,
    // and the MP4 left alone.
    ASSERT_TRUE(waitUntil([&] { return mediaRequests(R"(/hls/[01]/seg(\d+)\.ts)").size() >= 5; }, 60s));
    const std::size_t mp4Requests = world.media().requests("/video.mp4").size();
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(world.media().requests("/video.mp4").size(), mp4Requests);
    // The picture moves: the test pattern's counter and moving bar change between two looks.
    EXPECT_TRUE(waitForMovingPicture(app, "05-playing", [](const Picture&) { return true; }));

    // Back keeps the position reached: a save made after the press.
    const std::int64_t back = epochMs();
    app.press("Escape");
    EXPECT_GE(positionSavedSince("pos_movie_1001", back).value_or(0), 3000);
    look(app, "07-film-page-after-back");
}

}  // namespace
}  // namespace zelvik::e2e
