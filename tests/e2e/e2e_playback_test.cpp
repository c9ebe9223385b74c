// Playback from the remote's side: what the player draws held against ffmpeg's decode of the
// same film at the same position, resuming where the user stopped, a series episode with its
// captions running into the next episode, and the media origin failing under a playing film.
#include "playback_fixture.hpp"

#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <iostream>
#include <optional>
#include <vector>

namespace zelvik::e2e {
namespace {

namespace fs = std::filesystem;

// The film fills the 1280x720 window (16:9 both). While paused the controls cover its top and
// bottom and a play symbol its middle: frames are compared around them.
struct Rect {
    int x, y, w, h;
};
constexpr Rect kUncovered[] = {{0, 140, 1280, 160}, {0, 300, 580, 120}, {700, 300, 580, 120}, {0, 420, 1280, 120}};

double uncoveredDistance(const Picture& a, const Picture& b) {
    double sum = 0, area = 0;
    for (const Rect& r : kUncovered) {
        sum += meanAbsoluteDifference(a, b, r.x, r.y, r.w, r.h) * r.w * r.h;
        area += double(r.w) * r.h;
    }
    return sum / area;
}

// The home of a later start with the expanded navigation, the page at its top as at every start:
// the billboard's white Play button and, first under it, the continue-watching row's card.
bool showsHomeWithContinueWatching(const Picture& p) {
    return p.shareUnlike(0xFFFFFF, 280, 440, 10, 10) < 0.1 && p.shareUnlike(kBackground, 260, 580, 100, 120) > 0.9;
}

// The Up Next card at the bottom right: its dark face and the light Cancel button.
bool showsUpNext(const Picture& p) {
    return p.shareUnlike(0x22252C, 1170, 430, 30, 20, 20) < 0.1 && p.shareUnlike(0xEFEFEF, 880, 520, 20, 20, 30) < 0.1;
}

// The player's controls of a paused film: the row of buttons under the seek bar, which sits higher
// than while the film plays; the bar's unplayed end is light grey.
bool showsPausedControls(const Picture& p) { return holds(p, 0xCACACA, 1100, 593, 100, 4, 0.9, 16); }

// The player's error view: its Retry under the message, mid-window, focused and so filled with
// the skin's accent.
bool showsPlaybackError(const Picture& p) { return p.shareUnlike(0xE50914, 596, 408, 84, 30, 24) < 0.3; }

// The caption band above the window's bottom edge while the controls are hidden: its middle, where
// the one-line cue sits, and its two ends, which the cue leaves to the picture.
constexpr Rect kCaptionMiddle{520, 636, 240, 44};
constexpr Rect kCaptionEnds[] = {{40, 636, 320, 44}, {920, 636, 320, 44}};

struct CaptionBand {
    double ends;    // the ends against the closest ffmpeg frame
    double middle;  // the middle against that same frame
};

// The band of a grabbed frame against the closest of ffmpeg's `frames` (the film without captions).
CaptionBand captionBand(const Picture& grabbed, const std::vector<Picture>& frames) {
    CaptionBand best{1e9, 0};
    for (const Picture& frame : frames) {
        double ends = 0;
        for (const Rect& r : kCaptionEnds) ends += meanAbsoluteDifference(grabbed, frame, r.x, r.y, r.w, r.h) / 2;
        if (ends < best.ends)
            best = {ends, meanAbsoluteDifference(grabbed, frame, kCaptionMiddle.x, kCaptionMiddle.y, kCaptionMiddle.w,
                                                 kCaptionMiddle.h)};
    }
    return best;
}

class Playback : public PlaybackJourney {
protected:
    fs::path film() const { return world.media_folder() / "video.mp4"; }

    // How far the grabbed frame is from ffmpeg's decode of the film at `ms` (mean absolute
    // difference where the controls leave the picture uncovered, 0..255).
    double distanceFromDecode(const Picture& grabbed, long long ms, const std::string& name) const {
        return uncoveredDistance(grabbed, decodedFrame(film(), ms, shot(name)));
    }

    // The grabbed frame is ffmpeg's frame at `ms`: close to it, and closer than to the frames
    // two seconds before and after (the counter and the moving bar differ there).
    void expectFrameAt(const Picture& grabbed, long long ms, const std::string& name) const {
        const double here = distanceFromDecode(grabbed, ms, name + "-ffmpeg");
        const double before = distanceFromDecode(grabbed, std::max(0LL, ms - 2000), name + "-ffmpeg-2s-before");
        const double after = distanceFromDecode(grabbed, ms + 2000, name + "-ffmpeg-2s-after");
        std::cout << name << ": mean difference from ffmpeg's frame at " << ms << " ms " << here << ", at -2 s "
                  << before << ", at +2 s " << after << "\n";
        EXPECT_LT(here, 8.0);
        EXPECT_LT(here, before);
        EXPECT_LT(here, after);
    }

    // Screenshots until the film stands with the paused controls over it: two in a row alike
    // where the controls leave the picture uncovered. The last one under shots/`name`.png.
    std::optional<Picture> waitForPausedPicture(ProgramSession& app, const std::string& name) {
        std::optional<Picture> before, paused;
        waitUntil([&] {
            try {
                Picture now = look(app, name);
                if (!showsFilm(now) || !showsPausedControls(now)) {
                    before.reset();
                    return false;
                }
                if (before && uncoveredDistance(now, *before) < 1.0) paused = std::move(now);
                else before = std::move(now);
                return paused.has_value();
            } catch (const std::exception&) {
                return false;
            }
        });
        return paused;
    }

    // On the film's page: Play, pause once the player keeps a position of at least `from` (it keeps
    // one as soon as the film plays, then every five seconds of play), Back to the page. Paused, the
    // window must show ffmpeg's frame of the position kept then. That position, or none when a step
    // never came. (The film is short: a pause that waited for the picture to move would spend
    // seconds of it per play on a loaded machine.)
    std::optional<long long> playPauseAndGoBack(ProgramSession& app, const std::string& step, long long from) {
        const std::int64_t play = epochMs();
        app.press("Return");
        if (!positionSavedSince("pos_movie_1001", play, from)) return std::nullopt;
        app.press("Return");  // pause
        look(app, step + "-playing");
        const auto paused = waitForPausedPicture(app, step + "-paused");
        if (!paused) return std::nullopt;
        const std::int64_t back = epochMs();
        app.press("Escape");
        if (!waitToSee(app, step + "-film-page-after-back", showsTitlePage)) return std::nullopt;
        const auto kept = positionSavedSince("pos_movie_1001", back);
        if (kept) expectFrameAt(*paused, *kept, step + "-paused");
        return kept;
    }
};

// The film from the home's billboard plays; paused, the window shows ffmpeg's frame of the
// position the player keeps; Back returns to its page, and Play again resumes there, in the same
// run and in the next.
TEST_F(Playback, FilmFrameMatchesTheDecodeAndPlayResumesAtTheSavedPosition) {
    std::optional<long long> stopped, resumed;
    {
        ProgramSession app(copy);
        ASSERT_TRUE(reachHome(app));
        app.press("Return");
        ASSERT_TRUE(waitToSee(app, "02-home-billboard", billboardPlayFocused));
        app.press("Return");  // the billboard's Play opens the film's page
        EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/movie/1001") >= 1; }));
        ASSERT_TRUE(waitToSee(app, "03-film-page", showsTitlePage));

        stopped = playPauseAndGoBack(app, "04-first-play", 3000);
        ASSERT_TRUE(stopped);
        EXPECT_GE(*stopped, 3000);

        // Play again: the film goes on from where it stopped.
        resumed = playPauseAndGoBack(app, "05-second-play", 0);
        ASSERT_TRUE(resumed);
        EXPECT_GE(*resumed, *stopped);
    }

    // The program started again finds the position: the home offers the film to continue, and Play
    // on its page goes on from it.
    ProgramSession again(copy);
    ASSERT_TRUE(again.waitForWindow());
    ASSERT_TRUE(waitToSee(again, "06-second-launch-home",
                          [](const Picture& p) { return showsHomeWithContinueWatching(p) && navigationFocused(p); }, kStartUp));
    const std::size_t pageLoads = tmdbRequests("/movie/1001");
    again.press("Return");
    ASSERT_TRUE(waitToSee(again, "06-second-launch-billboard", billboardPlayFocused));
    again.press("Return");
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/movie/1001") > pageLoads; }));
    ASSERT_TRUE(waitToSee(again, "07-second-launch-film-page", showsTitlePage));
    const auto third = playPauseAndGoBack(again, "08-second-launch-play", 0);
    ASSERT_TRUE(third);
    EXPECT_GE(*third, *resumed);
}

// A series from the home's row: its first episode plays with its English captions, runs to its end
// (moved on with the remote's Right), the Up Next card counts down, and the second episode starts
// by itself, with its own captions.
TEST_F(Playback, SeriesEpisodeRunsIntoTheNextOne) {
    // The film without captions, a frame a second over the part the episode plays before the seek.
    std::vector<Picture> plain;
    for (long long ms = 0; ms <= 20000; ms += 1000)
        plain.push_back(decodedFrame(film(), ms, shot("caption-ffmpeg-" + std::to_string(ms / 1000))));
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    // Into the home, down to the "Trending Now" row's second card (its white ring once the page
    // has scrolled the row up).
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "02-home-billboard", billboardPlayFocused));
    app.press("Down");
    ASSERT_TRUE(waitToSee(app, "03-series-card", [](const Picture& p) { return holds(p, 0xFFFFFF, 288, 300, 10, 150, 0.1); }));
    app.press("Return");
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/tv/3001") >= 1; }));
    ASSERT_TRUE(waitToSee(app, "04-series-page", showsTitlePage));

    app.press("Return");  // "Play S1E1"
    ASSERT_TRUE(waitForMovingPicture(app, "05-episode-1-playing"));
    // The playing episode keeps its position. Checked now: the episode is 30 s long, and from 20 s
    // on it counts as finished, so its position is dropped (a slow machine may be there once the
    // caption has been seen).
    ASSERT_TRUE(waitUntil([&] { return playback("pos_tv_3001_s1e1").has_value(); }));
    // The episode's English caption, fetched from the subtitle database, shows once the controls
    // hide: the band's middle is far from ffmpeg's frame while its ends match it.
    EXPECT_TRUE(world.subtitles().origin().wait_for_requests(1, 60s, "/download/1"));
    ASSERT_TRUE(waitToSee(app, "05-episode-1-caption", [&](const Picture& p) {
        const CaptionBand band = captionBand(p, plain);
        std::cout << "caption band: ends " << band.ends << " middle " << band.middle << std::endl;
        return band.ends < 12 && band.middle > 40;
    }));
    // Ten seconds on, and once the position kept (every five seconds of play) is past that, or
    // dropped at the finished end, ten more: a second press before the first seek lands would
    // step from where the first one started.
    const long long beforeSeek = savedPositionMs("pos_tv_3001_s1e1").value_or(0);
    app.press("Right");
    EXPECT_TRUE(waitUntil([&] { return savedPositionMs("pos_tv_3001_s1e1").value_or(beforeSeek + 10000) >= beforeSeek + 10000; }));
    app.press("Right");
    look(app, "06-episode-1-moved-on");
    // The end: the Up Next card counts down, the first episode's position is cleared, and the
    // second one plays.
    ASSERT_TRUE(waitToSee(app, "07-up-next", showsUpNext, 120s));
    EXPECT_FALSE(playback("pos_tv_3001_s1e1").has_value());
    ASSERT_TRUE(waitUntil([&] {
        const auto progress = playback("series_tv_3001");
        return progress && jsonInteger(*progress, "episodeNumber") == 2;
    }, 120s));
    ASSERT_TRUE(waitForMovingPicture(app, "08-episode-2-playing"));
    // Its captions come as SubRip.
    EXPECT_TRUE(world.subtitles().origin().wait_for_requests(1, 60s, "/download/2"));
    ASSERT_TRUE(waitToSee(app, "09-episode-2-caption", [&](const Picture& p) {
        const CaptionBand band = captionBand(p, plain);
        return band.ends < 12 && band.middle > 40;
    }));
}

// The media origin drops every connection twelve seconds into the film (both sources): the player
// plays what it got, notices the early end, tries again and the other source, then says so with
// Retry; the position reached is kept. Once the origin is whole again, Retry plays on from there.
TEST_F(Playback, MediaOriginCutMidStreamIsReportedAndThePositionKept) {
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "02-home-billboard", billboardPlayFocused));
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "03-film-page", showsTitlePage));
    world.cut_media_at(12);
    app.press("Return");
    ASSERT_TRUE(waitForMovingPicture(app, "04-playing"));

    ASSERT_TRUE(waitToSee(app, "05-playback-failed", showsPlaybackError, 120s));
    const std::string log = app.output();
    EXPECT_NE(log.find("[PLAYER] runtime error source=zeus error=the stream ended at"), std::string::npos);
    EXPECT_NE(log.find("fallback=true fastest=false reselect=false source=hermes"), std::string::npos);
    const auto kept = savedPositionMs("pos_movie_1001");
    ASSERT_TRUE(kept);
    EXPECT_GE(*kept, 10000);
    EXPECT_LE(*kept, 12500);

    world.cut_media_at(std::nullopt);
    // Retry, focused with the message, plays on from there: the player keeps a position again as
    // soon as it plays, and Back at once keeps it. Nothing may stand between the two: a film played
    // on into its last ten seconds counts as watched and its position is cleared on leaving, and a
    // loaded machine spends that long on one screenshot.
    const std::int64_t retry = epochMs();
    app.press("Return");
    const auto retried = positionSavedSince("pos_movie_1001", retry);
    ASSERT_TRUE(retried) << "Retry plays";
    EXPECT_GE(*retried, *kept);
    const std::int64_t back = epochMs();
    app.press("Escape");
    EXPECT_GE(positionSavedSince("pos_movie_1001", back).value_or(0), *retried);
    EXPECT_TRUE(waitToSee(app, "06-film-page-after-back", showsTitlePage));
}

}  // namespace
}  // namespace zelvik::e2e
