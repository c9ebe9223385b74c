// Collection/* a 2,000-entry list collection reply: Boost.JSON's parse of the bytes vs the parse
//              plus reading every entry as the client does.
// List/*       on the GraphQL stand-in: a forced refresh whose drain sends 20 queued scrobbles vs
//              the same collection request and 20 saves sent one after another.
#include "core/anilist/anilist_list_provider.hpp"
#include "core/api/anilist_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <map>
#include <memory>
#include <string>

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;
namespace json = boost::json;

namespace {

std::string media(int id) {
    const std::string n = std::to_string(id);
    // In a raw string the \n in the description stays a backslash and a letter, so the reply
    // contains JSON escapes that the parser has to undo.
    return R"({"id":)" + n + R"(,"title":{"romaji":"Romaji title )" + n + R"(","english":"English title )" + n +
           R"(","native":null},"coverImage":{"extraLarge":"https://img.example/xl/)" + n +
           R"(.jpg","large":"https://img.example/l/)" + n +
           R"(.jpg"},"bannerImage":null,"description":"A story <i>told</i> over several episodes,<br>with a few tags and\n\nline breaks.","genres":["Action","Drama","Fantasy"],"seasonYear":2019,"averageScore":78,"format":"TV","episodes":24,"duration":24,"nextAiringEpisode":null})";
}

std::string collection(int count) {
    std::string s = R"({"data":{"MediaListCollection":{"user":{"mediaListOptions":{"scoreFormat":"POINT_10_DECIMAL"}},"lists":[{"entries":[)";
    for (int i = 1; i <= count; ++i) {
        // Entry ids start at 100001 while media ids start at 1, so the two cannot be mistaken for
        // each other. Progress is i % 24, from 0 to 23, and stays below the 24 episodes of each
        // title.
        const std::string n = std::to_string(i);
        s += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(100000 + i) + R"(,"mediaId":)" + n +
             R"(,"status":"CURRENT","score":7.5,"progress":)" + std::to_string(i % 24) +
             R"(,"repeat":0,"updatedAt":1700000000,"media":)" + media(i) + "}";
    }
    // Closes, from the inside out, the entries array, its list, the lists array, the collection,
    // data and the root object.
    return s + "]}]}}}";
}

void Collection_BoostJsonParse(benchmark::State& state) {
    // The text is built outside the loop, so only parsing is timed.
    const std::string body = collection(2000);
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(body));
}
BENCHMARK(Collection_BoostJsonParse)->UseRealTime()->Unit(benchmark::kMillisecond);

void Collection_Read(benchmark::State& state) {
    const std::string body = collection(2000);
    // The parse is repeated inside the loop on purpose: subtracting the parse-only figure from
    // this one leaves the cost of turning entries into records.
    for (auto _ : state) {
        const json::value parsed = json::parse(body);
        // A new vector each time, so its growth is part of the figure. Entries for which the
        // reader returns no value are skipped.
        std::vector<AniListMediaEntry> entries;
        for (const auto& list : parsed.at("data").at("MediaListCollection").at("lists").as_array())
            for (const auto& entry : list.at("entries").as_array())
                if (auto read = aniListEntryFromGraphQL(entry.as_object())) entries.push_back(std::move(*read));
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(Collection_Read)->UseRealTime()->Unit(benchmark::kMillisecond);

struct ListGround {
    zelvik::testkit::AniListStandIn anilist;
    QTemporaryDir dir;
    std::unique_ptr<HiveStorageService> storage;
    std::unique_ptr<AniListService> service;
    AniListAuthState link;
    // Raised by both benchmarks before each round and never reset, so the progress sent is always
    // ahead of what was sent before.
    int episode = 0;

    ListGround() {
        anilist.add_user("tok", 7);
        for (int id = 1; id <= 20; ++id) {
            anilist.add_media(media(id));
            // Each title starts at progress 0, so the first round, with episode 1, is already a
            // real advance.
            anilist.set_entry(7, R"({"mediaId":)" + std::to_string(id) + R"(,"status":"CURRENT","progress":0})");
        }
        storage = std::make_unique<HiveStorageService>(StorageOptions{dir.path(), "https://account.example"},
                                                       std::make_shared<FakeCredentialStore>());
        run(storage->init());
        AniListServiceOptions options;
        options.endpoint = QString::fromStdString(anilist.endpoint());
        service = std::make_unique<AniListService>(std::move(options));
        link.viewer = AniListViewer{7, "Bench", std::nullopt, std::nullopt};
        link.accessToken = "tok";
    }
    // 20 queued scrobbles, each one episode past what AniList holds.
    void queueTwenty() {
        // Counted up before the queue is built: sending the same episode twice would leave the
        // second drain with no progress to record.
        ++episode;
        std::vector<json::object> queue;
        for (int id = 1; id <= 20; ++id) queue.push_back(PendingScrobble{id, episode, 1000, 1, 0}.toMap());
        run(storage->setAnilistScrobbleQueue(std::move(queue)));
    }
};

// Built on first use, which is while a benchmark runs and so after main has made the application
// object. A plain global would be constructed before it.
ListGround& ground() {
    static ListGround g;
    return g;
}

void List_RefreshAndDrain(benchmark::State& state) {
    ListGround& g = ground();
    // The link is read through a callback, so the notifier asks for the account state instead of
    // being handed it once.
    AnilistListNotifier list(*g.service, *g.storage, [&g] { return g.link; });
    run(list.refresh(true));  // the refresh the holder schedules when made is skipped meanwhile
    for (auto _ : state) {
        // Writing the queue to storage is preparation and stays out of the measured time.
        state.PauseTiming();
        g.queueTwenty();
        state.ResumeTiming();
        run(list.refresh(true));
        // A refresh that leaves scrobbles behind has done less work than the figure claims, so the
        // run is marked as failed.
        if (!list.storedQueue().empty()) state.SkipWithError("the queue was not drained");
    }
}
BENCHMARK(List_RefreshAndDrain)->UseRealTime()->Unit(benchmark::kMillisecond);

// Does by hand what one refresh with a full queue does: one collection request and 20 saves, each
// awaited before the next starts, so no two overlap.
void List_TwentyOneRequests(benchmark::State& state) {
    ListGround& g = ground();
    for (auto _ : state) {
        // A new episode each round makes every save change its entry, as the queued scrobbles do.
        ++g.episode;
        benchmark::DoNotOptimize(run(g.service->fetchUserAnimeListCollection("tok", 7)).entries.size());
        for (int id = 1; id <= 20; ++id)
            benchmark::DoNotOptimize(run(g.service->saveMediaListEntry("tok", id, g.episode, AniListListStatus::current)).id);
    }
}
BENCHMARK(List_TwentyOneRequests)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Created before the benchmarks run, because the network calls and event loops inside them
    // depend on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
