// Playback from the remote's side: what the player draws held against ffmpeg's decode of the
// same film at the same position, resuming where the user stopped, a series episode with its
// captions running into the next episode, and the media origin failing under a playing film.
#include "playback_fixture.hpp"

#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <iostream>
#include <optional>
#include <thread>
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

// A title page: its focused play button in the accent, left under the title.
bool showsTitlePage(const Picture& p) { return p.shareUnlike(0xE50914, 60, 300, 160, 170, 40) < 0.85; }

// The home of a later start with the expanded navigation, the page at its top as at every start:
// the billboard's white Play button and, first under it, the continue-watching row's card.
bool showsHomeWithContinueWatching(const Picture& p) {
    return p.shareUnlike(0xFFFFFF, 280, 440, 10, 10) < 0.1 && p.shareUnlike(kBackground, 260, 580, 100, 120) > 0.9;
}

// The Up Next card at the bottom right: its dark face and the light Cancel button.
bool showsUpNext(const Picture& p) {
    return p.shareUnlike(0x22252C, 1170, 430, 30, 20, 20) < 0.1 && p.shareUnlike(0xEFEFEF, 880, 520, 20, 20, 30) < 0.1;
}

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

    // On the film's page: Play, pause once the picture has moved for `playing`, Back to the page.
    // Paused, the window must show ffmpeg's frame of the position kept then. That position, or none
    // when a step never came.
    std::optional<long long> playPauseAndGoBack(ProgramSession& app, const std::string& step,
                                                std::chrono::milliseconds playing) {
        app.press("Return");
        if (!waitForMovingPicture(app, step + "-playing")) return std::nullopt;
        std::this_thread::sleep_for(playing);
        app.press("Return");  // pause
        std::this_thread::sleep_for(1500ms);
        const Picture paused = look(app, step + "-paused");
        app.press("Escape");
        if (!waitToSee(app, step + "-film-page-after-back", showsTitlePage, 20s)) return std::nullopt;
        std::this_thread::sleep_for(500ms);
        const auto kept = savedPositionMs("pos_movie_1001");
        if (kept) expectFrameAt(paused, *kept, step + "-paused");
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
        app.press("Return");  // the billboard's Play opens the film's page
        EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/movie/1001") >= 1; }));
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(showsTitlePage(look(app, "03-film-page")));

        stopped = playPauseAndGoBack(app, "04-first-play", 4s);
        ASSERT_TRUE(stopped);
        EXPECT_GE(*stopped, 3000);

        // Play again: the film goes on from where it stopped.
        resumed = playPauseAndGoBack(app, "05-second-play", 0s);
        ASSERT_TRUE(resumed);
        EXPECT_GE(*resumed, *stopped);
    }

    // The program started again finds the position: the home offers the film to continue, and Play
    // on its page goes on from it.
    ProgramSession again(copy);
    ASSERT_TRUE(again.waitForWindow());
    ASSERT_TRUE(waitToSee(again, "06-second-launch-home", showsHomeWithContinueWatching));
    const std::size_t pageLoads = tmdbRequests("/movie/1001");
    again.press("Return");
    again.press("Return");
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/movie/1001") > pageLoads; }));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(showsTitlePage(look(again, "07-second-launch-film-page")));
    const auto third = playPauseAndGoBack(again, "08-second-launch-play", 0s);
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
    // Into the home, down to the "Trending Now" row's second card.
    app.press("Return");
    app.press("Down");
    std::this_thread::sleep_for(800ms);
    look(app, "03-series-card");
    app.press("Return");
    EXPECT_TRUE(waitUntil([&] { return tmdbRequests("/tv/3001") >= 1; }));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(showsTitlePage(look(app, "04-series-page")));

    app.press("Return");  // "Play S1E1"
    ASSERT_TRUE(waitForMovingPicture(app, "05-episode-1-playing"));
    // The playing episode keeps its position. Checked now: the episode is 30 s long, and from 20 s
    // on it counts as finished, so its position is dropped (a slow machine may be there once the
    // caption has been seen).
    ASSERT_TRUE(waitUntil([&] { return playback("pos_tv_3001_s1e1").has_value(); }, 20s));
    // The episode's English caption, fetched from the subtitle database, shows once the controls
    // hide: the band's middle is far from ffmpeg's frame while its ends match it.
    EXPECT_TRUE(world.subtitles().origin().wait_for_requests(1, 20s, "/download/1"));
    ASSERT_TRUE(waitToSee(app, "05-episode-1-caption", [&](const Picture& p) {
        const CaptionBand band = captionBand(p, plain);
        std::cout << "caption band: ends " << band.ends << " middle " << band.middle << std::endl;
        return band.ends < 12 && band.middle > 40;
    }, 20s));
    app.press("Right");
    std::this_thread::sleep_for(1s);
    app.press("Right");
    std::this_thread::sleep_for(1s);
    look(app, "06-episode-1-moved-on");
    // The end: the Up Next card counts down, the first episode's position is cleared, and the
    // second one plays.
    ASSERT_TRUE(waitToSee(app, "07-up-next", showsUpNext, 60s));
    EXPECT_FALSE(playback("pos_tv_3001_s1e1").has_value());
    ASSERT_TRUE(waitUntil([&] {
        const auto progress = playback("series_tv_3001");
        return progress && jsonInteger(*progress, "episodeNumber") == 2;
    }, 60s));
    ASSERT_TRUE(waitForMovingPicture(app, "08-episode-2-playing"));
    // Its captions come as SubRip.
    EXPECT_TRUE(world.subtitles().origin().wait_for_requests(1, 20s, "/download/2"));
    ASSERT_TRUE(waitToSee(app, "09-episode-2-caption", [&](const Picture& p) {
        const CaptionBand band = captionBand(p, plain);
        return band.ends < 12 && band.middle > 40;
    }, 20s));
}

// The media origin drops every connection twelve seconds into the film (both sources): the player
// plays what it got, notices the early end, tries again and the other source, then says so with
// Retry; the position reached is kept. Once the origin is whole again, Retry plays on from there.
TEST_F(Playback, MediaOriginCutMidStreamIsReportedAndThePositionKept) {
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    app.press("Return");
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
    app.press("Return");  // Retry, focused with the message
    ASSERT_TRUE(waitForMovingPicture(app, "06-retried"));
    app.press("Escape");
    ASSERT_TRUE(waitToSee(app, "07-film-page-after-back", showsTitlePage, 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_GE(savedPositionMs("pos_movie_1001").value_or(0), *kept);
}

}  // namespace
}  // namespace zelvik::e2e
