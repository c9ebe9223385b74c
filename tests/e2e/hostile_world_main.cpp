// zelvik_e2e_hostile_world [folder]: the stand-in world of zelvik_e2e_world with stand-ins that
// misbehave on purpose, for looking at the test copy by hand. TMDB's home lists answer with
// markup in a date and a person on trending, 10,000 entries, a body dribbling one byte every 2 s,
// 429 with Retry-After, 100 MB, malformed and mistyped JSON; the IPTV playlist's channels name
// inward segments, redirect inward or from https to http, serve DASH, play over plain http, sit
// on loopback themselves or carry a logo on loopback. An inward stand-in answers on every inward
// address those name (127.0.0.1 and, on the copy's test network, 10.9.9.9 and 192.168.77.7): its
// connection count must stay 0. SIGUSR1 prints the stand-ins' request counts; Ctrl-C stops.
#include "zelvik/testkit/e2e_world.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zelvik::testkit::FakeOrigin;
using zelvik::testkit::Reply;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

nlohmann::json page(nlohmann::json results) {
    const std::size_t n = results.size();
    return {{"page", 1}, {"results", std::move(results)}, {"total_pages", 1}, {"total_results", n}};
}

nlohmann::json film(int id, const std::string& title, const std::string& date) {
    return {{"id", id},           {"media_type", "movie"},       {"title", title},
            {"overview", "…"},    {"release_date", date},        {"poster_path", "/hostile-" + std::to_string(id) + ".png"},
            {"vote_average", 7.1}, {"backdrop_path", "/hostile-b.png"}, {"genre_ids", nlohmann::json::array()}};
}

Reply json(const nlohmann::json& body, unsigned status = 200) {
    return Reply::text(body.dump(), status, "application/json");
}

// A live playlist of the world's first HLS variant on `base`, with `inward` segments after the
// first one, or in place of every segment.
std::string livePlaylist(const fs::path& media, const std::string& base, const std::vector<std::string>& inward,
                         bool publicSegments) {
    std::istringstream variant(fileText(media / "hls" / "0" / "index.m3u8"));
    std::string live;
    bool inserted = false;
    for (std::string line; std::getline(variant, line);) {
        if (line.empty() || line[0] == '#') {
            live += line + "\n";
            continue;
        }
        if (publicSegments) live += base + "/hls/0/" + line + "\n";
        if (!inserted || !publicSegments) {
            for (const std::string& uri : inward) live += "#EXTINF:1.0,\n" + uri + "\n";
            inserted = true;
        }
    }
    return live;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::absolute(argc > 1 ? argv[1] : "e2e-hostile-copy");
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zelvik::testkit::E2eWorld world;
    FakeOrigin inward;       // plain http; a TLS client still counts as a connection
    FakeOrigin plainPublic;  // "plain.test": a public origin over plain http
    inward.fallback([](const zelvik::testkit::RecordedRequest&) { return Reply::text("#EXTM3U\n"); });
    const fs::path media = world.media_folder();
    for (const auto& entry : fs::recursive_directory_iterator(media)) {
        if (!entry.is_regular_file()) continue;
        plainPublic.route("/" + fs::relative(entry.path(), media).generic_string(),
                          Reply::file_with_ranges(entry.path(), "application/octet-stream"));
    }
    const std::string loop = "http://127.0.0.1:" + std::to_string(inward.port());

    // TMDB: each home list misbehaves its own way.
    auto& tmdb = world.tmdb().origin();
    tmdb.route("/3/trending/all/day",
               json(page({film(1001, "Markup Film",
                               "<img src=\"" + loop + "/year.png\"><font color=\"red\">RED</font> 2019-01-01"),
                          {{"id", 4242}, {"media_type", "person"}, {"name", "Someone Famous"},
                           {"profile_path", "/p.png"}, {"known_for", nlohmann::json::array()}}})));
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 10000; ++i) many.push_back(film(200000 + i, "Film " + std::to_string(i), "2020-01-01"));
    tmdb.route("/3/movie/popular", json(page(std::move(many))));
    Reply dribble = json(page({film(1001, "Slow", "2020-01-01")}));
    dribble.chunk_size = 1;
    dribble.chunk_delay = std::chrono::seconds(2);
    tmdb.route("/3/movie/top_rated", dribble);
    Reply busy = json({{"status_code", 25}, {"status_message", "Your request count is over the allowed limit."}}, 429);
    busy.headers.emplace_back("Retry-After", "5");
    const auto started = std::chrono::steady_clock::now();
    tmdb.route("/3/movie/now_playing", [busy, started](const zelvik::testkit::RecordedRequest&) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::cout << "429 answered at +" << ms.count() << " ms" << std::endl;
        return busy;
    });
    Reply huge = Reply::sized(100u * 1024 * 1024);
    huge.headers.emplace_back("Content-Type", "application/json");
    tmdb.route("/3/tv/popular", huge);
    tmdb.route("/3/discover/movie", Reply::text(R"({"page":1,"results":[{"id":)", 200, "application/json"));
    tmdb.route("/3/discover/tv",
               Reply::text(R"({"page":"x","results":[{"id":"1","name":5,"poster_path":{"a":1},"vote_average":"NaN"},7,null]})",
                           200, "application/json"));

    // IPTV: channels that point inward one way or another, and one over plain http that plays.
    const std::string mediaUrl = std::string("https://") + zelvik::testkit::E2eWorld::kMediaHost;
    const std::vector<std::string> inwardHttps{loop + "/a.ts", "https://10.9.9.9/c.ts", "https://192.168.77.7/d.ts"};
    const std::vector<std::string> inwardHttp{loop + "/b.ts", "http://10.9.9.9/c.ts", "http://192.168.77.7/d.ts"};
    const auto playlist = [](std::string text) { return Reply::text(std::move(text), 200, "application/vnd.apple.mpegurl"); };
    world.media().route("/hostile/inward.m3u8", playlist(livePlaylist(media, mediaUrl, inwardHttps, true)));
    world.media().route("/hostile/moved.m3u8", Reply::redirect(302, "http://10.9.9.9/live.m3u8"));
    world.media().route("/hostile/down.m3u8", Reply::redirect(302, "http://plain.test/channel/live.m3u8"));
    world.media().route("/hostile/manifest.mpd",
                        Reply::text("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n"
                                    "<BaseURL>" + loop + "/dash/</BaseURL>\n<Period><AdaptationSet mimeType=\"video/mp4\">"
                                    "<Representation id=\"1\" bandwidth=\"1\"><BaseURL>v.mp4</BaseURL></Representation>"
                                    "</AdaptationSet></Period>\n</MPD>\n",
                                    200, "application/dash+xml"));
    plainPublic.route("/channel/live.m3u8", playlist(livePlaylist(media, "http://plain.test", inwardHttp, true)));
    plainPublic.route("/channel/inward.m3u8", playlist(livePlaylist(media, "http://plain.test", inwardHttp, false)));
    plainPublic.route("/channel/moved.m3u8", Reply::redirect(302, "http://192.168.77.7/live.m3u8"));
    const auto channel = [](const std::string& name, const std::string& logo, const std::string& url) {
        return "#EXTINF:-1 tvg-id=\"" + name + "\" tvg-logo=\"" + logo + "\" group-title=\"Hostile\"," + name + "\n" + url + "\n";
    };
    world.edge_service().setPlaylist(
        "#EXTM3U\n" + channel("Inward Segments", loop + "/logo.png", mediaUrl + "/hostile/inward.m3u8") +
        channel("Plain HTTP", "http://10.9.9.9/logo.png", "http://plain.test/channel/live.m3u8") +
        channel("Plain Inward", "http://192.168.77.7/logo.png", "http://plain.test/channel/inward.m3u8") +
        channel("Redirect Private", "", mediaUrl + "/hostile/moved.m3u8") +
        channel("Plain Redirect Private", "", "http://plain.test/channel/moved.m3u8") +
        channel("Https To Http", "", mediaUrl + "/hostile/down.m3u8") +
        channel("DASH", "", mediaUrl + "/hostile/manifest.mpd") +
        channel("Loopback Stream", "", loop + "/live.m3u8"));

    const auto copy = world.make_copy(folder, {ZELVIK_E2E_PROGRAM, ZELVIK_E2E_TEST_ENGINE, ZELVIK_E2E_QML_DIR});
    // The copy's test network also knows plain.test and routes the inward addresses to the
    // inward stand-in, so that a fetch the guards let through would show there.
    const fs::path networkFile = copy.program.parent_path() / "zelvik-test-network.json";
    nlohmann::json network = nlohmann::json::parse(fileText(networkFile));
    network["hosts"]["plain.test"] = {"11.1.1.9"};
    network["routes"]["11.1.1.9"] = plainPublic.port();
    for (const char* address : {"10.9.9.9", "192.168.77.7"}) network["routes"][address] = inward.port();
    std::ofstream(networkFile, std::ios::trunc) << network.dump();
    const fs::path script = folder / "run.sh";
    zelvik::testkit::write_run_script(copy, script);
    std::cout << world.describe() << "inward         " << loop << " (also 10.9.9.9, 192.168.77.7)\n"
              << "plain.test     http://127.0.0.1:" << plainPublic.port() << "\nTest copy: " << script.string()
              << "\nSIGUSR1 prints the request counts; the world runs until Ctrl-C.\n" << std::flush;

    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        std::cout << "inward connections " << inward.connections() << ", requests " << inward.requests().size() << "\n";
        for (const char* path : {"/3/trending/all/day", "/3/movie/popular", "/3/movie/top_rated", "/3/movie/now_playing",
                                 "/3/tv/popular", "/3/discover/movie", "/3/discover/tv"})
            std::cout << "tmdb " << path << " " << tmdb.requests(path).size() << "\n";
        for (const char* path : {"/hostile/inward.m3u8", "/hostile/moved.m3u8", "/hostile/down.m3u8", "/hostile/manifest.mpd"})
            std::cout << "media " << path << " " << world.media().requests(path).size() << "\n";
        std::cout << "plain.test requests " << plainPublic.requests().size() << " (live.m3u8 "
                  << plainPublic.requests("/channel/live.m3u8").size() << ", inward.m3u8 "
                  << plainPublic.requests("/channel/inward.m3u8").size() << ", moved.m3u8 "
                  << plainPublic.requests("/channel/moved.m3u8").size() << ")\n";
        std::cout << std::flush;
        if (signal != SIGUSR1) return 0;
    }
}
