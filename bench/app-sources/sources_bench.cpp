// M3u/*     a 50,000-channel playlist: the app's local parser vs the engine's parser function.
// Catalog/* a 5,000-show drama catalogue: Boost.JSON's parse of the bytes; parse and read every
//           show; a new service loading it from a loopback origin (download, read, order, index);
//           a search with two genres sorted by rating over the loaded catalogue.
#include "core/models/asian_drama_show.hpp"
#include "core/services/asian_drama_service.hpp"
#include "core/services/iptv/iptv_service.hpp"
#include "zelvik/media_tools/iptv.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>

using namespace zelvik::app;
using zelvik::testkit::run;
namespace json = boost::json;

namespace {

// Built on the first call and kept for the process, so both parsers read the same text and later
// calls only return the reference.
const std::string& playlist() {
    static const std::string text = [] {
        std::string s = "#EXTM3U\n";
        for (int i = 0; i < 50000; ++i) {
            const std::string n = std::to_string(i);
            s += "#EXTINF:-1 tvg-id=\"ch" + n + "\" tvg-name=\"Channel " + n + "\" tvg-logo=\"https://logo.example/" + n +
                 ".png\" tvg-chno=\"" + n + "\" group-title=\"Group " + std::to_string(i % 40) + "\",Channel " + n + "\n";
            // Every tenth channel, 5,000 in all, carries two option lines between its #EXTINF line
            // and its address, so a parser has to hold the entry open across them.
            if (i % 10 == 0) s += "#EXTVLCOPT:http-user-agent=Player/1.0\n#EXTVLCOPT:http-referrer=https://tv.example/\n";
            s += "https://tv.example/live/" + n + "/index.m3u8\n";
        }
        return s;
    }();
    return text;
}

// The parsed list is also destroyed inside the iteration, so the figure includes freeing 50,000
// channels. The same holds for the engine's parser below.
void M3u_Local(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parseM3uPlaylist(playlist()).size());
}
BENCHMARK(M3u_Local)->Unit(benchmark::kMillisecond)->UseRealTime();

void M3u_Engine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zelvik_media_tools::iptv::parse_m3u(playlist()).size());
}
BENCHMARK(M3u_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* kGenres[] = {"Romance", "Comedy", "Thriller", "Melodrama", "Historical", "Fantasy", "Family", "Action"};
// The first three names are also the site words newService sets. The fourth is not among them, and
// i % 4 gives it to 1,250 of the 5,000 shows.
const char* kSites[] = {"dramahall", "seoulstream", "asiaview", "elsewhere"};

const std::string& catalogueText() {
    static const std::string text = [] {
        json::array shows;
        for (int i = 0; i < 5000; ++i) {
            const std::string n = std::to_string(i);
            json::array genres;
            // Steps of 3 modulo 8 give a show three different genres: show 0 gets Romance,
            // Melodrama and Family, show 1 gets Comedy, Historical and Action.
            for (int g = 0; g < 3; ++g) genres.emplace_back(kGenres[(i + g * 3) % 8]);
            // The year in the title and the year field come from the same i % 15 and must stay in
            // step: show 14 is titled (2024) and has year 2010 + 14.
            json::object show{{"slug", "show-" + n},
                              {"url", std::string("https://www.") + kSites[i % 4] + ".example/drama/show-" + n},
                              {"type", i % 9 == 0 ? "movie" : "drama"},
                              {"title", "Show number " + n + " (20" + std::to_string(10 + i % 15) + ")"},
                              {"poster", "https://img.example/p/" + n + ".jpg"},
                              {"description", "A description of show " + n + " that runs for a sentence or two."},
                              {"genres", genres},
                              {"year", 2010 + i % 15},
                              {"country", i % 3 ? "Korea" : "Japan"},
                              {"episodeCount", 16},
                              {"cast", json::array{"Actor A", "Actor B"}},
                              {"sources", json::array{json::object{{"source", kSites[i % 4]}, {"url", "u"}}}}};
            // Only odd shows get the tmdb fields, so half the catalogue has no rating when the
            // search sorts by it. Show 45 gets 45 / 10.0 = 4.5, and the ratings stay below 9.
            if (i % 2) {
                show["tmdbId"] = 100000 + i;
                show["tmdbTitle"] = "Show number " + n;
                show["tmdbRating"] = (i % 90) / 10.0;
            }
            shows.emplace_back(std::move(show));
        }
        return json::serialize(shows);
    }();
    return text;
}

void Catalog_BoostJsonParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(catalogueText()));
    // Total bytes parsed over all iterations, from which the library reports a throughput beside
    // the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * catalogueText().size()));
}
BENCHMARK(Catalog_BoostJsonParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parse is timed here too, so the cost of reading the shows is this figure less that of
// Catalog_BoostJsonParse. The reserve matches the 5,000 shows, which keeps regrowth of the vector
// out of it.
void Catalog_ReadShows(benchmark::State& state) {
    for (auto _ : state) {
        const json::value parsed = json::parse(catalogueText());
        std::vector<AsianDramaShow> shows;
        shows.reserve(5000);
        for (const auto& s : parsed.as_array()) shows.push_back(AsianDramaShow::fromJson(s.as_object()));
        benchmark::DoNotOptimize(shows.data());
    }
}
BENCHMARK(Catalog_ReadShows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loopback origin and its base address. The catalogue's route is in place before the address
// can be handed out, and the port is asked of the origin rather than fixed.
struct Edge {
    zelvik::testkit::FakeOrigin origin;
    QString url;
    Edge() {
        origin.route("/azn/catalog.json", zelvik::testkit::Reply::text(catalogueText(), 200, "application/json"));
        url = QStringLiteral("http://127.0.0.1:%1").arg(origin.port());
    }
};

// One origin serves all the services made here; it is created, along with the catalogue text, when
// newService first runs.
Edge& edge() {
    static Edge e;
    return e;
}

AsianDramaService newService() {
    AsianDramaServiceOptions o;
    o.edgeBaseUrl = edge().url;
    o.siteWords = {"dramahall", "seoulstream", "asiaview"};
    return AsianDramaService(std::move(o));
}

// Each iteration makes its own service, so its construction and destruction are timed with the
// load. The temporary lives to the end of the full expression, so it outlasts the task that run
// waits for.
void Catalog_ServiceLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run(newService().getCatalog()).size());
}
BENCHMARK(Catalog_ServiceLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void Catalog_SearchTwoGenresSorted(benchmark::State& state) {
    AsianDramaService service = newService();
    // Loads the catalogue before the timed loop, which leaves the download and parse out of the
    // search figure.
    run(service.getCatalog());
    for (auto _ : state) {
        AsianDramaSearchResult r =
            run(service.search(std::nullopt, std::string("romance, comedy"), 0, std::string("desc"),
                               std::string("rating"), std::nullopt));
        benchmark::DoNotOptimize(r.total);
    }
}
BENCHMARK(Catalog_SearchTwoGenresSorted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// BENCHMARK_MAIN would create no Qt application, which the event loop and the network code need,
// so main is written out. The application object must exist before the benchmarks run.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
