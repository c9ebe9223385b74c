#include "address_check_fixture.hpp"
#include "fake_engine_client.hpp"
#include "storage_fixture.hpp"

#include "core/api/api_client.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/subtitle_offset.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvik::app {
namespace {

using std::chrono::milliseconds;
using testing::run;
using testkit::SubtitleArchiveStandIn;
using testkit::SubtitleDatabaseStandIn;

// One cue from 1 to 2 seconds; the tests that move or decode captions rely on these times.
const char* kVtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n";
// Three events, each for one rule of the ASS decoding: italic tags to strip, an advert to drop,
// and a \N line break to turn into a newline. The real engine test expects exactly two captions
// from it.
const char* kAss =
    "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Konnichiwa{\\i0}\n"
    "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Watch free movies at 1tube\n"
    "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,Line one\\Nline two\n";

std::vector<std::string> ids(const std::vector<SubtitleTrack>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.id);
    return out;
}

struct Services {
    // The two servers must stay above check, whose initializer reads their URLs.
    SubtitleDatabaseStandIn database;
    SubtitleArchiveStandIn archive;
    std::shared_ptr<OutsideAddressCheck> check = testing::testAddressCheck(
        {QString::fromStdString(database.base_url()), QString::fromStdString(archive.api_url())});

    // Pass nullptr for a service without an engine: searches and plain text files work, .xz files
    // do not.
    CorvaneSubtitleService service(std::shared_ptr<ZelvikEngineClient> engine) {
        return CorvaneSubtitleService(std::move(engine), check,
                                      {database.base_url(), archive.api_url(), archive.storage_url()});
    }
};

TEST(SubtitleDatabase, ListsTracksOfFilmsAndEpisodes) {
    Services s;
    // The codes "eng" and "en" both become English, and "pob" becomes Portuguese (Brazil). The
    // number in a track id is the position in the reply, which keeps the two English tracks apart.
    s.database.add_movie(550, {"eng", "Fight.Club.1999", kVtt});
    s.database.add_movie(550, {"en", " ", kVtt});
    s.database.add_movie(550, {"pob", "BR release", kVtt});
    s.database.add_episode(1399, 1, 2, {"fre", "GoT", kVtt});
    auto service = s.service(nullptr);

    // The query fields are, in order: kind, TMDB id, season, episode, AniList id and MyAnimeList
    // id.
    const auto film = run(service.getSubtitles({"movie", 550, {}, {}, {}, {}}));
    ASSERT_EQ(film.size(), 3u);
    EXPECT_EQ(ids(film), (std::vector<std::string>{"tsdb_0_English", "tsdb_1_English", "tsdb_2_Portuguese (Brazil)"}));
    EXPECT_EQ(film[0].label, "Fight.Club.1999");
    EXPECT_EQ(film[1].label, "English");  // a blank release name gives the language
    EXPECT_EQ(film[0].source, "tsdb");
    EXPECT_EQ(film[0].format, "vtt");
    EXPECT_FALSE(film[0].isDefault);
    EXPECT_EQ(film[0].url, s.database.base_url() + "/download/1?token=t1&format=vtt");
    EXPECT_EQ(s.database.origin().requests("/v1/by-tmdb/movie/550")[0].target, "/v1/by-tmdb/movie/550?limit=40");
    EXPECT_EQ(s.database.origin().requests("/v1/by-tmdb/movie/550")[0].header("accept"), "application/json");

    const auto episode = run(service.getSubtitles({"tv", 1399, 1, 2, {}, {}}));
    ASSERT_EQ(episode.size(), 1u);
    EXPECT_EQ(episode[0].language, "French");

    // Missing arguments ask nothing.
    s.database.origin().clear_log();
    // Season missing, then the film's id missing, then a kind that is not known even though every
    // number is given.
    EXPECT_TRUE(run(service.getSubtitles({"tv", 1399, std::nullopt, 2, {}, {}})).empty());
    EXPECT_TRUE(run(service.getSubtitles({"movie", std::nullopt, {}, {}, {}, {}})).empty());
    EXPECT_TRUE(run(service.getSubtitles({"sports", 1, 1, 1, 1, 1})).empty());
    EXPECT_TRUE(s.database.origin().requests().empty());
}

TEST(SubtitleDatabase, OddRepliesGiveWhatTheyCan) {
    Services s;
    auto service = s.service(nullptr);
    const std::string path = "/v1/by-tmdb/movie/9";
    struct Row {
        std::string body;
        unsigned status;
        std::vector<std::string> ids;
    };
    // In the first row the items 0, 1 and 3 are dropped: a bare number, a blank URL and a
    // javascript: URL. Items 2 and 4 stay and keep their positions in their ids, with a null
    // language read as Unknown. The next three rows have the wrong JSON shape. The last two hold a
    // usable item, but a status other than 200 gives nothing.
    const Row rows[] = {
        {R"J({"subtitles": {"items": [7, {"download_url": "  "}, {"download_url": "https://dl.example/a", "language": null},
            {"download_url": "javascript:alert(1)"}, {"download_url": "https://dl.example/b?x=1", "language": "xx yy"}]}})J",
         200,
         {"tsdb_2_Unknown", "tsdb_4_Xx Yy"}},
        {R"({"subtitles": {"items": {}}})", 200, {}},
        {R"({"subtitles": []})", 200, {}},
        {R"([1, 2])", 200, {}},
        {R"({"subtitles": {"items": [{"download_url": "https://dl.example/a"}]}})", 201, {}},
        {R"({"subtitles": {"items": [{"download_url": "https://dl.example/a"}]}})", 500, {}},
    };
    for (const Row& row : rows) {
        s.database.set_reply(path, testkit::Reply::text(row.body, row.status, "application/json"));
        EXPECT_EQ(ids(run(service.getSubtitles({"movie", 9, {}, {}, {}, {}}))), row.ids) << row.body;
    }
    s.database.set_reply(path, testkit::Reply::text(rows[0].body, 200, "application/json"));
    const auto tracks = run(service.getSubtitles({"movie", 9, {}, {}, {}, {}}));
    // The URL already has a query, so the format is added with & and not with a question mark.
    EXPECT_EQ(tracks[1].url, "https://dl.example/b?x=1&format=vtt");
}

SubtitleArchiveStandIn::Attachment attachment(std::int64_t id, std::string lang, int track, std::string content = kAss) {
    SubtitleArchiveStandIn::Attachment a;
    a.id = id;
    a.lang = std::move(lang);
    a.track_number = track;
    a.content = std::move(content);
    return a;
}

TEST(SubtitleArchive, ListsAttachmentsOfTheEpisodesTorrents) {
    Services s;
    // 77 is the archive's own id, which ties the episodes below to the anime; 21 is the AniList id
    // and 1535 the MyAnimeList one.
    s.archive.add_anime(77, 21, 1535);
    auto forced = attachment(5, "eng", 4);
    forced.forced = true;
    auto font = attachment(6, "eng", 5);
    font.type = 2;
    auto spanish = attachment(7, "spa", 2);
    spanish.is_default = true;
    auto noLang = attachment(8, "", 6);
    noLang.codec = "SRT";
    // Of seven attachments four survive. The forced track 5 and the font 6 are left out, and 9
    // repeats the English track 3 already taken from 123456.
    s.archive.add_episode(77, 3, {
        {1200, "[Group] Show - 03 [1080p].mkv",
         {{"Show Name - 03.mkv", {attachment(123456, "eng", 3), forced, font, spanish, noLang}}}},
        {1000000001, "[Other] Show 03", {{"dir\\sub\\Show.03.mkv", {attachment(9, "eng", 3), attachment(10, "jpn", 2)}}}},
    });
    auto service = s.service(nullptr);
    const auto tracks = run(service.getSubtitles({"anime", {}, {}, 3, 21, {}}));
    // Default first, then English, then by label; one track per language and track number.
    EXPECT_EQ(ids(tracks), (std::vector<std::string>{"tsuki_7_2", "tsuki_123456_3", "tsuki_10_2", "tsuki_8_6"}));
    // The attachment id is written as eight hexadecimal digits: 123456 is 0001E240. The file name
    // loses its .mkv, has its spaces escaped and gains the track number and language.
    EXPECT_EQ(tracks[1].url, s.archive.storage_url() + "attach/0001E240/Show%20Name%20-%2003_track3.eng.ass.xz");
    EXPECT_EQ(tracks[1].language, "English");
    EXPECT_EQ(tracks[1].label, "English");
    EXPECT_EQ(tracks[1].source, "tsukihime");
    EXPECT_EQ(tracks[1].format, "xz");
    EXPECT_TRUE(tracks[0].isDefault);
    // The torrent numbered 1000000001 has its files under tosho/, unlike 1200. The backslash
    // folders are cut from the name, leaving Show.03.
    EXPECT_EQ(tracks[2].url, s.archive.storage_url() + "tosho/attach/0000000A/Show.03_track2.jpn.ass.xz");
    // With no language that part of the name is left out, and the codec "SRT" is written in lower
    // case.
    EXPECT_EQ(tracks[3].url, s.archive.storage_url() + "attach/00000008/Show%20Name%20-%2003_track6.srt.xz");
    EXPECT_EQ(tracks[3].language, "Unknown");

    // The MyAnimeList id finds the anime when the AniList one does not.
    EXPECT_EQ(run(service.getSubtitles({"anime", {}, {}, 3, 99, 1535})).size(), 4u);
    // Neither id is known here, and the next query has no episode number; both give an empty list
    // and no error.
    EXPECT_TRUE(run(service.getSubtitles({"anime", {}, {}, 3, 99, 98})).empty());
    EXPECT_TRUE(run(service.getSubtitles({"anime", {}, {}, std::nullopt, 21, {}})).empty());
}

TEST(SubtitleFiles, DecodesByFormatAndBodyAndCachesPerFormatAndUrl) {
    Services s;
    auto engine = std::make_shared<testing::FakeEngineClient>();
    auto service = s.service(engine);
    const std::string base = s.database.base_url();
    auto& origin = s.database.origin();
    origin.route("/vtt", testkit::Reply::text(std::string(kVtt), 200, "text/vtt"));
    origin.route("/srt-body", testkit::Reply::text("1\r\n00:00:01,000 --> 00:00:02,000\r\nSub\r\n", 200, "text/plain"));
    origin.route("/bare-vtt", testkit::Reply::text("\n00:00:01.000 --> 00:00:02.000\nNo header\n", 200, "text/plain"));
    // The byte E9 is an accented e in ISO-8859-1. The expected text holds its UTF-8 form, C3 A9,
    // so the charset in the content type must be honoured.
    origin.route("/latin1", testkit::Reply::text("WEBVTT\n\n00:01.000 --> 00:02.000\nCaf\xE9\n", 200,
                                                 "text/vtt; charset=ISO-8859-1"));
    // The path is added to the database's base URL, which the address check admits. There is no
    // referer unless a test sets one.
    auto track = [&](std::string path, std::string format) {
        return SubtitleTrack{"t", "x", "English", "English", base + path, std::move(format), std::nullopt, false};
    };
    struct Row {
        std::string path, format, text;
    };
    const Row rows[] = {
        {"/vtt", "vtt", "Hello"},
        {"/srt-body", "vtt", "Sub"},  // a body that starts with a cue number is SubRip
        {"/srt-body", "srt", "Sub"},
        {"/bare-vtt", "vtt", "No header"},
        {"/latin1", "vtt", "Caf\xC3\xA9"},
    };
    // /srt-body comes up under two formats and must decode both times, whichever format the track
    // claims.
    for (const Row& row : rows) {
        const auto file = run(service.fetchClosedCaptionFile(track(row.path, row.format), milliseconds(0)));
        const auto captions = file->captions();
        ASSERT_EQ(captions.size(), 1u) << row.path;
        EXPECT_EQ(captions[0].text, row.text) << row.path;
        EXPECT_EQ(captions[0].start, milliseconds(1000));
    }
    // Cached by format and URL: no second download; an offset wraps the cached file.
    const std::size_t before = origin.requests("/vtt").size();
    const auto moved = run(service.fetchClosedCaptionFile(track("/vtt", "vtt"), milliseconds(-5000)));
    EXPECT_EQ(origin.requests("/vtt").size(), before);
    EXPECT_NE(dynamic_cast<const OffsetCaptionFile*>(moved.get()), nullptr);
    // The cue runs from 1000 to 2000 ms, so moving it by -5000 would give -4000 and -3000. Both
    // ends are held at zero.
    EXPECT_EQ(moved->captions()[0].start, milliseconds(0));
    EXPECT_EQ(moved->captions()[0].end, milliseconds(0));

    // A failed download raises and is not cached.
    origin.script("/flaky", {testkit::Reply::text("gone", 500), testkit::Reply::text(kVtt, 200, "text/vtt")});
    EXPECT_THROW(run(service.fetchClosedCaptionFile(track("/flaky", "vtt"), milliseconds(0))), ApiException);
    EXPECT_EQ(run(service.fetchClosedCaptionFile(track("/flaky", "vtt"), milliseconds(0)))->captions().size(), 1u);

    // The referer travels with the download.
    auto withReferer = track("/vtt?r", "vtt");
    withReferer.referer = "https://player.example/";
    run(service.fetchClosedCaptionFile(withReferer, milliseconds(0)));
    EXPECT_EQ(origin.requests("/vtt").back().header("referer"), "https://player.example/");
}

TEST(SubtitleFiles, RefusesNonPublicAddressesAndXzWithoutAnEngine) {
    Services s;
    auto service = s.service(nullptr);
    const std::string port = std::to_string(s.database.origin().port());
    s.database.origin().route("/hop", testkit::Reply::redirect(302, "http://nat64.test:" + port + "/vtt"));
    s.database.origin().clear_log();
    for (const std::string& url : {"http://private.test:" + port + "/vtt", s.database.base_url() + "/hop",
                                  "http://[::ffff:10.0.0.1]:" + port + "/vtt"}) {
        const SubtitleTrack track{"t", "x", "en", "en", url, "vtt", std::nullopt, false};
        EXPECT_THROW(run(service.fetchClosedCaptionFile(track, milliseconds(0))), ApiException) << url;
    }
    ASSERT_EQ(s.database.origin().requests().size(), 1u);
    EXPECT_EQ(s.database.origin().requests()[0].path, "/hop");

    // The track claims "srt", so it is the URL's ending, here in capitals, that marks the file as
    // xz.
    const SubtitleTrack xz{"t", "x", "en", "en", s.database.base_url() + "/a.srt.XZ", "srt", std::nullopt, false};
    try {
        run(service.fetchClosedCaptionFile(xz, milliseconds(0)));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "zelvik_engine unavailable for .xz subtitles");
    }
}

TEST(SubtitleFiles, ArchiveAssTrackThroughTheRealEngine) {
    Services s;
    s.archive.add_anime(77, 21, {});
    s.archive.add_episode(77, 1, {{1200, "Show - 01.mkv", {{"Show - 01.mkv", {attachment(31, "eng", 2)}}}}});
    // Declared before the engine, so the folders it was given are removed after the engine and the
    // service are released.
    QTemporaryDir dir;
    auto engine = std::make_shared<ZelvikEngineClientAdapter>(engine_binding::ZelvikEngine::init(
        ZELVIK_REAL_ENGINE, (dir.path() + "/b").toStdString(), (dir.path() + "/c").toStdString()));
    // The storage is the archive's own origin, admitted with its API.
    auto service = s.service(engine);
    const auto tracks = run(service.getSubtitles({"anime", {}, {}, 1, 21, {}}));
    ASSERT_EQ(tracks.size(), 1u);
    const auto file = run(service.fetchClosedCaptionFile(tracks[0], milliseconds(0)));
    const auto captions = file->captions();
    ASSERT_EQ(captions.size(), 2u);  // the advert is dropped
    // Captions are numbered after the advert is dropped, so the third event becomes number 2. The
    // ASS time 0:00:02.50 counts hundredths and gives 2500 ms.
    EXPECT_EQ(captions[0], (Caption{1, milliseconds(1000), milliseconds(2500), "Konnichiwa"}));
    EXPECT_EQ(captions[1], (Caption{2, milliseconds(5000), milliseconds(6000), "Line one\nline two"}));
    // Built from the same torrent id, attachment and name as above, to find the download in the
    // archive's log.
    const std::string path = "/storage/" + SubtitleArchiveStandIn::attachment_path(1200, attachment(31, "eng", 2), "Show - 01");
    EXPECT_EQ(s.archive.origin().requests(path).size(), 1u);
    // The cache holds the file without an offset, so a new offset needs no second download.
    run(service.fetchClosedCaptionFile(tracks[0], milliseconds(250)));
    EXPECT_EQ(s.archive.origin().requests(path).size(), 1u);  // cached
}

}  // namespace
}  // namespace zelvik::app
