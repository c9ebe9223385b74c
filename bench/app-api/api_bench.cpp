// Client/*  one GET of a 2 KiB JSON reply from a loopback origin, waited for on the Qt loop:
//           the factory's client (header checks, time-outs, interceptors) vs a bare
//           QNetworkAccessManager with the same headers.
// Records/* 10,000 TMDB results: Boost.JSON parse of the page vs MediaItem::fromJson of every
//           result of the parsed page.
#include "core/api/api_client_factory.hpp"
#include "core/models/media_item.hpp"
#include "zelvik/testkit/fake_origin.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <memory>
#include <string>

using namespace zelvik::app;
namespace json = boost::json;

namespace {

// Builds one result whose fields stay plausible for each i up to 9,999: popularity falls from
// 1000.5 to 0.6, the day runs from 1 to 9 behind a fixed leading zero, and the vote average goes
// from 0.0 to 8.9.
std::string result(int i) {
    const std::string n = std::to_string(i);
    return R"({"adult":false,"backdrop_path":"/backdrop-)" + n + R"(.jpg","genre_ids":[28,12,878],"id":)" + n +
           R"(,"original_language":"en","original_title":"Film number )" + n +
           R"(","overview":"A long enough overview of the film, with a few sentences that read like a synopsis \"quoted\" here and there.","popularity":)" +
           std::to_string(1000.5 - i / 10.0) + R"(,"poster_path":"/poster-)" + n +
           R"(.jpg","release_date":"2021-04-0)" + std::to_string(i % 9 + 1) + R"(","title":"Film number )" + n +
           R"(","video":false,"vote_average":)" + std::to_string((i % 90) / 10.0) + R"(,"vote_count":)" +
           std::to_string(100 + i) + "}";
}

// The totals at the end are fixed text and do not follow count.
std::string page(int count) {
    std::string s = R"({"page":1,"results":[)";
    for (int i = 0; i < count; ++i) s += (i ? "," : "") + result(i);
    return s + R"(],"total_pages":500,"total_results":10000})";
}

struct Origin {
    zelvik::testkit::FakeOrigin origin;
    QString url;
    Origin() {
        // Five results come to slightly more than 2,048 bytes, so the cut gives an exact size but
        // ends inside the fifth object. That is enough here, where only the size of the body is
        // read.
        origin.route("/3/movie/popular", zelvik::testkit::Reply::text(page(5).substr(0, 2048), 200, "application/json"));
        // The base ends in /3, so the client's path /movie/popular arrives at the route registered
        // above. The port is asked for at run time.
        url = QStringLiteral("http://127.0.0.1:%1/3").arg(origin.port());
    }
};

Origin& origin() {
    static Origin o;
    return o;
}

// The parameters are references, so the caller must keep the client, the flag and the loop alive
// until the coroutine has finished.
QCoro::Task<> fetchOnce(ApiClient& client, bool& done, QEventLoop& loop) {
    auto fetching = client.get("/movie/popular", {{"page", 1}});
    ApiResponse response = co_await fetching;
    benchmark::DoNotOptimize(response.body.size());
    // Set before quit(), because quitting a loop that has not started has no effect; the caller
    // looks at the flag to learn that the reply has already come.
    done = true;
    loop.quit();
}

void Client_Factory(benchmark::State& state) {
    ApiClientOptions options;
    options.baseUrl = origin().url;
    options.headers = {{"Authorization", "Bearer a.b.c"}, {"Accept", "application/json"}};
    // Joined with the page number given per call, this makes the same query that the bare client
    // has written into its URL.
    options.queryParameters = {{"language", "en-US"}};
    // Made once outside the loop, like the bare manager below, so neither side pays for its set-up
    // in each request.
    ApiClient client = ApiClientFactory::create(std::move(options));
    for (auto _ : state) {
        QEventLoop loop;
        bool done = false;
        auto task = fetchOnce(client, done, loop);
        // If the request finished before returning here, entering the loop would wait for a quit()
        // that has already happened.
        if (!done) loop.exec();
    }
}
BENCHMARK(Client_Factory)->Unit(benchmark::kMicrosecond)->UseRealTime();

void Client_BareQNetworkAccessManager(benchmark::State& state) {
    QNetworkAccessManager manager;
    const QUrl url(origin().url + QStringLiteral("/movie/popular?language=en-US&page=1"));
    for (auto _ : state) {
        QNetworkRequest request(url);
        // The headers are set by hand so that both sides send comparable requests and the
        // difference is the client's own work.
        request.setRawHeader("User-Agent", "ZelvikTV/1.0");
        request.setRawHeader("Authorization", "Bearer a.b.c");
        request.setRawHeader("Accept", "application/json");
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The same guard as in the factory benchmark: once finished has been emitted, nothing
        // would end the loop.
        if (!reply->isFinished()) loop.exec();
        benchmark::DoNotOptimize(reply->readAll().size());
        // The manager would otherwise keep each reply until its own destruction, and memory would
        // grow with the number of iterations.
        reply->deleteLater();
    }
}
BENCHMARK(Client_BareQNetworkAccessManager)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The 10,000-result page is built once and shared by both Records benchmarks, so they work on
// identical text.
const std::string& bigPage() {
    static const std::string text = page(10000);
    return text;
}

void Records_BoostJsonParse(benchmark::State& state) {
    const std::string& text = bigPage();
    for (auto _ : state) {
        // The value is destroyed at the end of each iteration, so freeing the tree is part of the
        // figure.
        json::value v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    // Adds a bytes-per-second figure, so the result can be compared across page sizes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Records_BoostJsonParse)->Unit(benchmark::kMillisecond);

void Records_MediaItemFromJson(benchmark::State& state) {
    // Parsed before the loop, so this times only the mapping to records and can be set directly
    // against the parse figure. The results reference points into this value, which must outlive
    // it.
    const json::value parsed = json::parse(bigPage());
    const json::array& results = parsed.at("results").as_array();
    for (auto _ : state) {
        std::vector<MediaItem> items;
        // Room is reserved up front, so moving items while the vector grows is not measured.
        items.reserve(results.size());
        // The rows have no media type of their own, so the caller passes it.
        for (const auto& r : results) items.push_back(MediaItem::fromJson(r.as_object(), "movie"));
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(Records_MediaItemFromJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The network benchmarks run event loops, which need the application object first.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
