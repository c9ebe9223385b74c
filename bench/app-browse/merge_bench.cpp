// Appending a 20-title page to 2,000 shown titles: mergePage (repeats dropped through a set of
// the shown ids) against only copying the list and appending the page, its floor.
#include "features/browse/providers/paginated_browse_notifier.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using zelvik::app::MediaItem;
using zelvik::app::PaginatedBrowseNotifier;

namespace {

std::vector<MediaItem> titles(std::int64_t first, int count) {
    std::vector<MediaItem> out;
    for (int i = 0; i < count; ++i) {
        MediaItem item;
        item.id = first + i;
        item.title = "Harbour Lights " + std::to_string(first + i);
        item.posterPath = "/poster-" + std::to_string(i) + ".png";
        item.releaseDate = "2020-01-01";
        item.genreNames = {"Drama", "Comedy"};
        out.push_back(std::move(item));
    }
    return out;
}

// The page repeats five of the shown titles.
const std::vector<MediaItem> kShown = titles(1, 2000);
const std::vector<MediaItem> kPage = titles(1996, 20);

void Merge_MergePage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PaginatedBrowseNotifier::mergePage(kShown, kPage));
}
BENCHMARK(Merge_MergePage)->UseRealTime();

void Merge_CopyAndAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<MediaItem> out;
        out.reserve(kShown.size() + kPage.size());
        out.insert(out.end(), kShown.begin(), kShown.end());
        out.insert(out.end(), kPage.begin(), kPage.end());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(Merge_CopyAndAppend)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
