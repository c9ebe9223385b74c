// Per keystroke of the Live TV search over 50,000 channels, and per league or live-only change
// of the sports page over 2,000 events: the page's model takes the change, publishes the shown
// rows, and the first screenful of rows is read as the grid reads them. Beside each, in the
// same run, a bare baseline: a plain scan of the same texts (lower-cased once) collecting
// positions. run.sh checks the medians against the 16.7 ms of a 60 Hz frame.
#include <QCoreApplication>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "features/iptv/providers/iptv_model.hpp"
#include "features/iptv/providers/iptv_provider.hpp"
#include "features/sports/providers/sports_model.hpp"
#include "features/sports/providers/sports_provider.hpp"

using namespace zelvik::app;

namespace {

constexpr int kChannels = 50'000;
constexpr int kEvents = 2'000;
constexpr int kScreenful = 40;  // rows a 1280x720 grid shows and keeps built

// Eight entries, as in kGroups and kLeagues: the `% 8` used to pick from each of them relies on
// that length.
const char* const kWords[] = {"News", "Sport", "Movies", "Kids", "Music", "Documentary", "Cinema", "Drama"};
const char* const kGroups[] = {"News", "Sports", "Movies", "Kids", "Music", "Entertainment", "Regional", "Uncategorized"};
const char* const kLeagues[] = {"NBA", "EuroLeague", "NCAA", "WNBA", "ACB", "NBL", "CBA", "B.League"};

// Builds the channels from the index alone, so each run sees the same texts. Channel 9 becomes
// "Sport Sport HD 9" (9 % 8 = 1, 9 / 8 = 1).
std::vector<IptvChannel> channels() {
    std::vector<IptvChannel> out;
    out.reserve(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        IptvChannel c;
        c.id = std::to_string(i);
        c.name = std::string(kWords[i % 8]) + " " + kWords[(i / 8) % 8] + " HD " + std::to_string(i);
        c.streamUrl = "https://iptv.example/" + std::to_string(i) + ".m3u8";
        // The group changes once per 64 channels, after each pair of words has come up once:
        // channels 0 to 63 are "News", 64 to 127 "Sports", and from 512 the groups start again.
        c.group = kGroups[(i / 64) % 8];
        c.channelNumber = std::to_string(100 + i);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<SportsEvent> events() {
    std::vector<SportsEvent> out;
    out.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        SportsEvent e;
        e.id = std::to_string(i);
        e.name = "Team " + std::to_string(i) + " vs Team " + std::to_string(i + 1);
        e.category = "basketball";
        e.league = kLeagues[i % 8];
        // Starts lie 600 apart, and the last, 1'760'000'000 + 1999 * 600 = 1'761'199'400, still
        // fits the int in which the sum is made.
        e.matchTimestamp = 1'760'000'000 + i * 600;
        e.viewers = i * 7;
        // The third field is true for events 0, 3, 6 and so on, 667 of the 2,000.
        e.sources.push_back(SportsStreamSource{"HD", "https://live.example/" + e.id + ".m3u8", i % 3 == 0, "p"});
        out.push_back(std::move(e));
    }
    return out;
}

// What a grid reads of its first rows.
template <typename Model>
void readScreenful(const Model& model) {
    // Held in a local because roleNames() returns by value: begin() and end() must come from the
    // same hash.
    const auto roles = model.roleNames();
    // A filter may leave fewer rows than a screenful, or none; the smaller number keeps the row
    // index in range.
    const int rows = std::min(kScreenful, model.rowCount());
    for (int row = 0; row < rows; ++row)
        for (auto it = roles.begin(); it != roles.end(); ++it)
            benchmark::DoNotOptimize(model.data(model.index(row), it.key()));
}

// Typing "sport 1" one character at a time, then clearing, over and over.
const std::vector<QString>& keystrokes() {
    // Built on the first call and then reused, so later calls cost only the lookup.
    static const std::vector<QString> steps = [] {
        std::vector<QString> out;
        const QString typed = QStringLiteral("sport 1");
        for (int n = 1; n <= typed.size(); ++n) out.push_back(typed.left(n));
        // The empty query is the eighth step, after the seven prefixes "s" to "sport 1". It
        // matches everything, so each cycle also covers the return to the full list.
        out.push_back(QString());
        return out;
    }();
    return steps;
}

void Iptv_KeystrokeWithModelUpdate(benchmark::State& state) {
    // Both lambdas below hold this vector by reference, so it is declared before the provider and
    // outlives it.
    const std::vector<IptvChannel> all = channels();
    IptvProvider provider(
        [&all] {
            IptvServices services;
            services.fetchChannels = [&all](bool) -> QCoro::Task<std::vector<IptvChannel>> { co_return all; };
            return services;
        },
        IptvLaunch{});
    IptvModel model;
    model.setProvider(&provider);
    // No event loop runs in a benchmark, so what the load has queued is delivered here, before the
    // count is checked.
    QCoreApplication::processEvents();
    // A short list would give a flattering time, so the run is reported as an error instead.
    if (model.channels()->count() != kChannels) state.SkipWithError("the channels did not load");
    std::size_t step = 0;
    for (auto _ : state) {
        // One iteration is one keystroke, so the reported time is an average over the eight steps,
        // from narrow queries to the full list.
        model.setSearchQuery(keystrokes()[step++ % keystrokes().size()]);
        readScreenful(*model.channels());
    }
}
BENCHMARK(Iptv_KeystrokeWithModelUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Names are lower-cased before the timed loop; the typed text is lower case already. "sport"
// collects 11,724 positions, while the full "sport 1" collects none, since "HD" stands between the
// words and the number.
void Iptv_BareScan(benchmark::State& state) {
    std::vector<std::string> names;
    for (const IptvChannel& c : channels()) {
        std::string lower = c.name;
        // Taking the character as unsigned char matters: std::tolower is undefined for negative
        // values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        names.push_back(std::move(lower));
    }
    std::size_t step = 0;
    for (auto _ : state) {
        const std::string query = keystrokes()[step++ % keystrokes().size()].toStdString();
        std::vector<int> shown;
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
            if (names[static_cast<std::size_t>(i)].find(query) != std::string::npos) shown.push_back(i);
        benchmark::DoNotOptimize(shown.data());
    }
}
BENCHMARK(Iptv_BareScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each step picks the next league chip ("all" among them), toggling live-only every ninth.
void Sports_FilterWithModelUpdate(benchmark::State& state) {
    const std::vector<SportsEvent> all = events();
    SportsProvider provider(
        [&all] {
            SportsServices services;
            services.fetchEvents = [&all](std::string, bool) -> QCoro::Task<std::vector<SportsEvent>> { co_return all; };
            return services;
        },
        PlayerBuilder{});
    // A constant time, the same in every run: the first event's matchTimestamp times 1000.
    provider.nowMs = [] { return std::int64_t{1'760'000'000'000}; };
    SportsModel model;
    model.setProvider(&provider);
    QCoreApplication::processEvents();
    if (model.events()->count() != kEvents) state.SkipWithError("the events did not load");
    QStringList chips = model.leagues();
    // "all" goes first so that step 0 of each cycle starts from the unfiltered list.
    chips.prepend(QStringLiteral("all"));
    std::size_t step = 0;
    for (auto _ : state) {
        // Steps 0 to 7 of each nine pick a chip and step 8 toggles live-only, keeping the league
        // picked just before. Two toggles cancel out, so the pattern repeats after 18 steps. The
        // modulo by chips.size() keeps the index valid if there are fewer chips.
        if (step % 9 == 8) model.toggleLiveOnly();
        else model.selectLeague(chips[static_cast<int>(step % 9) % chips.size()]);
        ++step;
        readScreenful(*model.events());
    }
}
BENCHMARK(Sports_FilterWithModelUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sports_BareScan(benchmark::State& state) {
    const std::vector<SportsEvent> all = events();
    std::size_t step = 0;
    bool liveOnly = false;
    for (auto _ : state) {
        if (step % 9 == 8) liveOnly = !liveOnly;
        // Position 0 stands for all leagues and is handled apart because the index would otherwise
        // fall below zero; position 1 gives kLeagues[0], "NBA", and position 8 gives kLeagues[7].
        const std::string league = step % 9 == 0 ? std::string() : kLeagues[step % 9 - 1];
        ++step;
        std::vector<int> shown;
        for (int i = 0; i < kEvents; ++i) {
            const SportsEvent& e = all[static_cast<std::size_t>(i)];
            // The league test comes first, so with a league chosen isLive() is asked only for that
            // league's 250 events.
            if (!league.empty() && e.league != league) continue;
            if (liveOnly && !e.isLive()) continue;
            shown.push_back(i);
        }
        benchmark::DoNotOptimize(shown.data());
    }
}
BENCHMARK(Sports_BareScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before the benchmarks call processEvents(). It also takes
    // Qt's own options out of argv before the benchmark library reads the rest.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
