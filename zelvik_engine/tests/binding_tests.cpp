/*
 * Drives the engine binding against a fake library whose replies and statuses the tests set by C
 * function name, and once against the real one. A test runs a coroutine to its end, then checks
 * the record or the error it gave and the request the fake recorded. The operations table lets the
 * envelope and thread tests put the text-returning calls through the same steps. Tests on the
 * FakeEngineTest fixture share its started engine, and its TearDown checks that the returned
 * strings were freed. After a reset the records start again, so index 0 is the next call made.
 */
#include "binding_fixture.hpp"
#include "bindings.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <functional>
#include <set>

namespace zelvik::engine_binding::testing {
namespace {

namespace json = boost::json;
using testkit::FakeEngine;

// --- init ----------------------------------------------------------------------------

TEST(EngineInit, SendsTheConfigurationOnTheCallingThread) {
    FakeEngine fake(ZELVIK_FAKE_ENGINE);
    fake.status("init", 0);
    auto engine = ZelvikEngine::init(ZELVIK_FAKE_ENGINE, "/data/bundled", "/data/cache");
    ASSERT_TRUE(engine);
    const auto calls = fake.calls("init");
    ASSERT_EQ(calls.size(), 1u);
    // Compares the whole text, so the order in which init adds its keys is part of what is tested.
    EXPECT_EQ(calls[0].request, std::string(R"({"cacheDir":"/data/cache","bundledDir":"/data/bundled","edgeBaseUrl":")") +
                                    edgeBaseUrl() + R"(","allowLoopback":false})");
    // init calls the engine directly; the caller has its answer when init returns, with no task to
    // await.
    EXPECT_EQ(calls[0].thread, FakeEngine::currentThread());
    // Shutdown and stats are looked up, never called.
    EXPECT_TRUE(fake.calls("shutdown").empty());
    EXPECT_TRUE(fake.calls("stats").empty());
}

// Covers both ways init can fail: the library does not load, which gives no status, and the native
// init returns a non-zero one.
TEST(EngineInit, FailuresCarryTheirTextsAndStatus) {
    struct Row {
        const char* library;
        const char* textStart;
        const char* mentions;
    };
    // The first library does not exist. The other two each lack one function the app does not
    // call, and the error must name the missing symbol.
    const Row rows[] = {
        {"/nonexistent/libzelvik_engine.so", "failed to load libzelvik_ffi: ", "/nonexistent/libzelvik_engine.so"},
        {ZELVIK_FAKE_ENGINE_NO_STATS, "failed to load libzelvik_ffi: ", "zelvik_engine_stats"},
        {ZELVIK_FAKE_ENGINE_NO_SHUTDOWN, "failed to load libzelvik_ffi: ", "zelvik_engine_shutdown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.library);
        try {
            ZelvikEngine::init(row.library, "/b", "/c");
            ADD_FAILURE() << "init succeeded";
        } catch (const ZelvikEngineException& e) {
            // Finding the text at position 0 means the message starts with it; the loader's own
            // wording after it is left open.
            EXPECT_EQ(std::string(e.what()).rfind(row.textStart, 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.mentions), std::string::npos) << e.what();
            EXPECT_FALSE(e.code().has_value());
            EXPECT_EQ(e.toString(), std::string("ZelvikEngineException: ") + e.what());
        }
    }
    FakeEngine fake(ZELVIK_FAKE_ENGINE);
    // Here the library loads and the engine itself refuses, so the exception must carry -2 as its
    // code.
    fake.status("init", -2);
    try {
        ZelvikEngine::init(ZELVIK_FAKE_ENGINE, "/b", "/c");
        ADD_FAILURE() << "init succeeded";
    } catch (const ZelvikEngineException& e) {
        EXPECT_STREQ(e.what(), "native engine init failed");
        // An empty optional would compare unequal to -2, so this also checks that a code is
        // present.
        EXPECT_EQ(e.code(), -2);
        EXPECT_EQ(e.toString(), "ZelvikEngineException(-2): native engine init failed");
    }
}

// --- the envelope, for every text-returning operation --------------------------------

struct Operation {
    const char* function;  // the fake's name of the C function
    // Must equal the label the client passes for this call, because the expected error texts are
    // built from it.
    const char* label;
    // Takes the engine as an argument, since each test has its own.
    std::function<QCoro::Task<>(ZelvikEngine&)> call;
};

// Drops the result type so that calls returning different records fit one std::function signature.
// An exception still passes through the co_await to whoever runs the returned task.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await task;
}

// One row for each C function that returns text. The function names must differ from each other,
// as the thread test counts distinct names against the size of this list. closeSession is not here
// because it returns a status and has no envelope.
std::vector<Operation> operations() {
    return {
        {"list_sources", "source list", [](ZelvikEngine& e) { return discard(e.listSources()); }},
        {"resolve_source", "prepared stream",
         [](ZelvikEngine& e) { return discard(e.resolveSource("s", "movie", {})); }},
        {"invoke_resolver", "invoke result", [](ZelvikEngine& e) { return discard(e.invokeSource("s", {})); }},
        {"select_fastest", "selection outcome",
         [](ZelvikEngine& e) {
             // Passes no progress callback, so the client has to cope with an empty one.
             return discard(e.selectFastestStream({}, StreamSelectionSpeed::balanced, 1080, std::nullopt, 4, nullptr));
         }},
        {"prepare_playlist_rewrite", "playlist rewrite",
         [](ZelvikEngine& e) { return discard(e.preparePlaylistRewrite("#EXTM3U\n")); }},
        {"prepare_mp4_stream", "MP4 stream",
         [](ZelvikEngine& e) { return discard(e.prepareMp4Stream("https://a.example/v.mp4", {})); }},
        {"convert_subtitle", "converted subtitle", [](ZelvikEngine& e) { return discard(e.convertSubtitle("x")); }},
        {"parse_iptv_m3u", "IPTV channels", [](ZelvikEngine& e) { return discard(e.parseIptvM3u("#EXTM3U")); }},
        {"sync_all", "sync result", [](ZelvikEngine& e) { return discard(e.syncAll()); }},
    };
}

class EnvelopeTest : public FakeEngineTest {};

// Runs the 12 replies through the 9 operations, 108 calls in all, so an operation that went round
// the shared decoding would show up here.
TEST_F(EnvelopeTest, EveryRuleForEveryOperation) {
    struct Row {
        // No value makes the fake return a null pointer instead of a string.
        std::optional<std::string> reply;
        std::function<std::string(const std::string& label)> expected;
    };
    // The rows follow the checks in decodeEnvelope: null reply, bad JSON, JSON that is not an
    // object, then an "ok" that is anything but the boolean true, with and without a usable error
    // text.
    const Row rows[] = {
        {std::nullopt, [](auto& l) { return "the native engine returned no " + l; }},
        {"{\"ok\": tru", [](auto& l) { return "invalid " + l + " JSON: "; }},
        {"not json", [](auto& l) { return "invalid " + l + " JSON: "; }},
        {"\"ok\"", [](auto& l) { return "invalid " + l + " payload from the engine"; }},
        {"[{\"ok\":true}]", [](auto& l) { return "invalid " + l + " payload from the engine"; }},
        {"null", [](auto& l) { return "invalid " + l + " payload from the engine"; }},
        {R"({"ok":false,"error":"upstream <url> refused"})", [](auto&) { return std::string("upstream <url> refused"); }},
        {R"({"ok":false})", [](auto& l) { return "native engine call failed (" + l + ")"; }},
        {R"({"ok":false,"error":7})", [](auto& l) { return "native engine call failed (" + l + ")"; }},
        {R"({"ok":1,"error":"one is not true"})", [](auto&) { return std::string("one is not true"); }},
        {R"({"ok":"true"})", [](auto& l) { return "native engine call failed (" + l + ")"; }},
        {R"({"error":"no ok at all"})", [](auto&) { return std::string("no ok at all"); }},
    };
    for (const Operation& op : operations()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(op.function) + " <- " + row.reply.value_or("NULL"));
            // Clears the counts of the row before, so that the checks below can expect exactly one
            // call.
            fake.reset();
            fake.reply(op.function, row.reply);
            try {
                run(op.call(*engine));
                ADD_FAILURE() << "no error";
            } catch (const ZelvikEngineException& e) {
                const std::string want = row.expected(op.label);
                // After "JSON: " comes the parser's own message, which is not pinned down; for
                // such rows the start is compared, for the others the whole text.
                if (want.ends_with(": "))
                    EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
                else
                    EXPECT_EQ(e.what(), want);
                // Errors from the envelope have no status; codes belong to init and closeSession.
                EXPECT_FALSE(e.code().has_value());
            }
            EXPECT_EQ(fake.calls(op.function).size(), 1u);
            // The reply must be freed even though decoding it threw.
            EXPECT_EQ(fake.outstanding(), 0);
            EXPECT_EQ(fake.badFrees(), 0);
            // A null reply is handed back too.
            EXPECT_EQ(fake.nullFrees(), row.reply ? 0 : 1);
        }
    }
}

TEST_F(EnvelopeTest, DecodesInvalidUtf8AsAJsonError) {
    // The byte 0xff cannot occur in UTF-8, so the parser rejects the reply although its structure
    // is well formed.
    fake.reply("list_sources", std::string("{\"ok\":true,\"sources\":[],\"x\":\"\xff\"}"));
    EXPECT_EQ(failureOf(engine->listSources()).rfind("invalid source list JSON: ", 0), 0u);
}

TEST(DecodeEnvelope, ReturnsTheWholeObjectBesideOk) {
    // Calls the decoder directly on a literal, so there is no engine string to free.
    const json::object map = decodeEnvelope(R"({"ok":true,"a":1,"b":[2]})", "x");
    EXPECT_EQ(json::serialize(map), R"({"ok":true,"a":1,"b":[2]})");
}

// --- per-operation payloads --------------------------------------------------------------

class PayloadTest : public FakeEngineTest {};

// Holds the seven required strings and nothing else, so the optional fields are read as absent.
constexpr const char* kSource =
    R"({"id":"a","domain":"vod","kind":"video","runtime":"wasm","version":"1","displayName":"A","description":"d"})";

TEST_F(PayloadTest, ListSources) {
    fake.reply("list_sources", R"({"ok":true})");
    // A missing list and a "sources" that is an object give the same error.
    EXPECT_EQ(failureOf(engine->listSources()), "invalid source list payload");
    fake.reply("list_sources", R"({"ok":true,"sources":{"id":"a"}})");
    EXPECT_EQ(failureOf(engine->listSources()), "invalid source list payload");

    fake.reset();
    // 5, "x" and null are not objects and are dropped, which leaves the one real source.
    fake.reply("list_sources", std::string(R"({"ok":true,"sources":[5,)") + kSource + R"(,"x",null]})");
    const auto sources = run(engine->listSources());
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].id, "a");
    // No filters were given, so the request is an empty object.
    EXPECT_EQ(fake.calls("list_sources")[0].request, "{}");

    // One bad element fails the whole call with the record's own error.
    fake.reset();
    // The second source has just an id, so the next field read, domain, is the one reported.
    fake.reply("list_sources", std::string(R"({"ok":true,"sources":[)") + kSource + R"(,{"id":"b"}]})");
    try {
        run(engine->listSources("video", "anime"));
        ADD_FAILURE();
    } catch (const FormatError& e) {
        // Catching FormatError shows that the type survives the trip back to the caller; failureOf
        // would give the text alone.
        EXPECT_STREQ(e.what(), "SourceDto.domain must be a string");
    }
    EXPECT_EQ(fake.calls("list_sources")[0].request, R"({"kind":"video","mediaType":"anime"})");
}

TEST_F(PayloadTest, ResolveSource) {
    // X is a number in the reply and must arrive as the text "5".
    fake.reply("resolve_source",
               R"({"ok":true,"sourceId":"a","url":"http://127.0.0.1:9/p/1","upstreamUrl":"https://u/","headers":{"Referer":"r","X":5},"sessionId":"s1"})");
    json::object params{{"tmdbId", 603}, {"show", {{"title", "T"}}}};
    const auto stream = run(engine->resolveSource("a", std::nullopt, params));
    EXPECT_EQ(stream.url, "http://127.0.0.1:9/p/1");
    EXPECT_EQ(stream.headers, (Headers{{"Referer", "r"}, {"X", "5"}}));
    EXPECT_EQ(stream.sessionId, "s1");
    // The nested params go through untouched, and the absent media type appears as null.
    EXPECT_EQ(fake.calls("resolve_source")[0].request,
              R"({"sourceId":"a","params":{"tmdbId":603,"show":{"title":"T"}},"mediaType":null})");

    // No reset here, so the failing call below is the second one recorded, at index 1.
    fake.reply("resolve_source", R"({"ok":true,"sourceId":"a","url":"u"})");
    try {
        run(engine->resolveSource("a", "movie", {}));
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "missing or non-string field \"upstreamUrl\"");
    }
    EXPECT_EQ(fake.calls("resolve_source")[1].request, R"({"sourceId":"a","params":{},"mediaType":"movie"})");
}

TEST_F(PayloadTest, InvokeSourceReturnsTheResultUnchanged) {
    // A null result is a success and has to stay apart from a missing one, which the last case
    // covers.
    fake.reply("invoke_resolver", R"({"ok":true,"result":null})");
    EXPECT_TRUE(run(engine->invokeSource("a", {{"mode", "variants"}})).is_null());
    fake.reset();
    fake.reply("invoke_resolver", R"({"ok":true,"result":[{"url":"x","height":720}]})");
    EXPECT_EQ(json::serialize(run(engine->invokeSource("a", {}))), R"([{"url":"x","height":720}])");
    fake.reset();
    // The reply is a good envelope, but its key is "value", so the error comes from invokeSource
    // and not from the decoder.
    fake.reply("invoke_resolver", R"({"ok":true,"value":1})");
    EXPECT_EQ(failureOf(engine->invokeSource("a", {})), "invalid invoke payload: no result");
}

TEST_F(PayloadTest, SelectFastestStreamRequestAndProgress) {
    // bytesPerSec is an integer here and is expected as the double 1500.0; the null localUrl is
    // not read.
    fake.reply("select_fastest",
               R"({"ok":true,"sourceId":"b","url":"http://127.0.0.1:9/s","upstreamUrl":"https://u/b","localUrl":null,"bytesPerSec":1500,"degraded":false,"height":720,"sessionId":"s"})");
    std::vector<StreamVariantDto> candidates(3);
    for (int i = 0; i < 3; ++i) {
        candidates[i].sourceId = "s" + std::to_string(i);
        candidates[i].url = "https://u/" + std::to_string(i);
        candidates[i].priorityRank = i;
    }
    // One candidate gets a height, so the request below must show the key for s1 and leave it out
    // for s0 and s2.
    candidates[1].height = 1080;
    std::vector<std::pair<int, int>> progress;
    auto onProgress = [&](int done, int total) { progress.emplace_back(done, total); };
    const auto outcome =
        run(engine->selectFastestStream(candidates, StreamSelectionSpeed::thorough, 720, 4000, 8, onProgress));
    EXPECT_EQ(outcome.sourceId, "b");
    EXPECT_EQ(outcome.bytesPerSec, 1500.0);
    EXPECT_EQ(outcome.height, 720);
    // Two reports, whatever the number of candidates: none started, then all done.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {3, 3}}));
    EXPECT_EQ(fake.calls("select_fastest")[0].request,
              R"({"sources":[{"sourceId":"s0","url":"https://u/0","headers":{},"priorityRank":0},)"
              R"({"sourceId":"s1","url":"https://u/1","headers":{},"height":1080,"priorityRank":1},)"
              R"({"sourceId":"s2","url":"https://u/2","headers":{},"priorityRank":2}],)"
              R"("speed":"thorough","expectedMinutes":0,"preferredResolution":720,"budgetMs":4000,"stage1Concurrency":8})");

    // A failed call has told only the start; no budget leaves the key out.
    progress.clear();
    fake.reset();
    fake.reply("select_fastest", R"({"ok":false,"error":"no playable candidate"})");
    EXPECT_EQ(failureOf(engine->selectFastestStream(candidates, StreamSelectionSpeed::fast, 1080, std::nullopt, 16,
                                                    onProgress)),
              "no playable candidate");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}}));
    // Without a budget the key must be absent, not null.
    EXPECT_EQ(fake.calls("select_fastest")[0].request.find("budgetMs"), std::string::npos);
}

TEST_F(PayloadTest, ProxyPreparations) {
    fake.reply("prepare_playlist_rewrite", R"({"ok":true,"sessionId":"p1","localUrl":"http://127.0.0.1:9/p1"})");
    EXPECT_EQ(run(engine->preparePlaylistRewrite("#EXTM3U\n")),
              (ProxySessionHandle{"p1", "http://127.0.0.1:9/p1"}));
    // The second call passes a session id, which must then appear in the request; the first must
    // not mention one.
    run(engine->preparePlaylistRewrite("#EXTM3U\n", "p1"));
    const auto rewrites = fake.calls("prepare_playlist_rewrite");
    EXPECT_EQ(rewrites[0].request, R"({"playlistBody":"#EXTM3U\n"})");
    EXPECT_EQ(rewrites[1].request, R"({"playlistBody":"#EXTM3U\n","sessionId":"p1"})");

    // The reply lacks localUrl, so decoding fails after the engine has been called, and the
    // request can still be checked below.
    fake.reply("prepare_mp4_stream", R"({"ok":true,"sessionId":"m1"})");
    try {
        run(engine->prepareMp4Stream("https://u/v.mp4", {{"Referer", "https://r/"}}));
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "missing or non-string field \"localUrl\"");
    }
    EXPECT_EQ(fake.calls("prepare_mp4_stream")[0].request,
              R"({"url":"https://u/v.mp4","headers":{"Referer":"https://r/"},"isApple":true})");
}

TEST_F(PayloadTest, CloseSession) {
    // The fake keeps returning a status until another is set, so s1 closes with 0 and s2 with -1.
    fake.status("close_session", 0);
    run(engine->closeSession("s1"));
    fake.status("close_session", -1);
    try {
        run(engine->closeSession("s2"));
        ADD_FAILURE();
    } catch (const ZelvikEngineException& e) {
        EXPECT_STREQ(e.what(), "failed to close session s2");
        EXPECT_EQ(e.code(), -1);
    }
    const auto calls = fake.calls("close_session");
    ASSERT_EQ(calls.size(), 2u);
    // The session id goes over as a bare C string, not as JSON.
    EXPECT_EQ(calls[0].request, "s1");
    EXPECT_EQ(calls[1].request, "s2");
}

TEST_F(PayloadTest, ConvertSubtitle) {
    fake.reply("convert_subtitle", R"({"ok":true,"text":"WEBVTT\n"})");
    // The explicit length 4 keeps the zero byte and the x after it; built from the literal alone,
    // the string would end after the newline.
    EXPECT_EQ(run(engine->convertSubtitle(std::string("1\n\0x", 4))), "WEBVTT\n");
    EXPECT_EQ(run(engine->convertSubtitle("")), "WEBVTT\n");
    const auto calls = fake.calls("convert_subtitle");
    ASSERT_EQ(calls.size(), 2u);
    // All four bytes arrived, so the data is passed with its length and not as a C string.
    EXPECT_EQ(calls[0].request, std::string("1\n\0x", 4));
    EXPECT_EQ(calls[0].hint, "xz");
    // No bytes still passes a real buffer, with length 0.
    EXPECT_TRUE(calls[1].dataPresent);
    EXPECT_EQ(calls[1].length, 0);

    fake.reply("convert_subtitle", R"({"ok":true,"text":5})");
    EXPECT_EQ(failureOf(engine->convertSubtitle("x")), "invalid subtitle payload: no text");
}

TEST_F(PayloadTest, ParseIptvM3u) {
    // The null group must turn into "Uncategorized", and the 7 must be skipped.
    fake.reply("parse_iptv_m3u",
               R"({"ok":true,"channels":[{"id":"1","name":"One","streamUrl":"https://u/1.m3u8","group":null},7]})");
    const auto channels = run(engine->parseIptvM3u("#EXTM3U\n#EXTINF:-1,One\nhttps://u/1.m3u8\n"));
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].group, "Uncategorized");
    // The playlist is sent as it is, without a JSON request around it.
    EXPECT_EQ(fake.calls("parse_iptv_m3u")[0].request, "#EXTM3U\n#EXTINF:-1,One\nhttps://u/1.m3u8\n");
    fake.reply("parse_iptv_m3u", R"({"ok":true,"channels":null})");
    EXPECT_EQ(failureOf(engine->parseIptvM3u("#EXTM3U")), "invalid IPTV payload: no channels");
}

TEST_F(PayloadTest, SyncAll) {
    struct Row {
        const char* reply;
        const char* error;  // "" when the call succeeds
    };
    // The rows cover a missing list, a list with no usable domain, two lists in which every domain
    // failed, and a partial success. With two failures the first domain decides the text, even
    // when it has none and the second does. The successful row must stay last, because the check
    // after the loop uses its reply again.
    const Row rows[] = {
        {R"({"ok":true})", "invalid sync payload: no domains"},
        {R"({"ok":true,"domains":[]})", "no OTA domains configured"},
        {R"({"ok":true,"domains":[1,"x"]})", "no OTA domains configured"},
        {R"({"ok":true,"domains":[{"domain":"vod","ok":false,"error":"edge <url> timed out"},{"domain":"sports","ok":false,"error":"second"}]})",
         "edge <url> timed out"},
        {R"({"ok":true,"domains":[{"domain":"vod","ok":false},{"domain":"sports","ok":false,"error":"second"}]})",
         "OTA sync failed"},
        {R"({"ok":true,"domains":[{"domain":"vod","ok":false,"error":"x"},{"domain":"sports","ok":true,"revision":4,"resolverCount":2}]})",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        fake.reset();
        fake.reply("sync_all", row.reply);
        EXPECT_EQ(failureOf(engine->syncAll()), row.error);
        EXPECT_EQ(fake.calls("sync_all")[0].request, "0");  // force is always 0
    }
    const auto result = run(engine->syncAll());
    ASSERT_EQ(result.domains.size(), 2u);
    // Index 1 is the domain that synced; the failed one before it is still in the list.
    EXPECT_EQ(result.domains[1].revision, 4);
    EXPECT_TRUE(result.hasSuccess());
}

// --- threads -------------------------------------------------------------------------

TEST_F(FakeEngineTest, InitAndCloseRunOnTheCallerAndEveryOtherCallOnAWorker) {
    // Error replies are enough here: the call reaches the C function and its thread is recorded,
    // whatever the payload.
    for (const Operation& op : operations()) fake.reply(op.function, R"({"ok":false,"error":"x"})");
    fake.status("close_session", 0);
    // The error each call raises is caught and its text ignored.
    for (const Operation& op : operations()) failureOf(op.call(*engine));
    run(engine->closeSession("s"));

    // The test body, SetUp and init run on one thread, so this id stands for the caller in all the
    // records.
    const std::uint64_t ui = FakeEngine::currentThread();
    std::set<std::string> seen;
    for (const auto& call : fake.calls()) {
        SCOPED_TRACE(call.function);
        seen.insert(call.function);
        // The init record comes from SetUp, which ran before this body.
        if (call.function == "init" || call.function == "close_session")
            EXPECT_EQ(call.thread, ui);
        else
            EXPECT_NE(call.thread, ui);
    }
    // The nine operations plus init and close_session make 11 names. Without this count the loop
    // would also pass if a call had not been made.
    EXPECT_EQ(seen.size(), operations().size() + 2);
}

TEST_F(FakeEngineTest, ConcurrentCallsEachFreeTheirReply) {
    fake.reply("invoke_resolver", R"({"ok":true,"result":{"n":1}})", 30);
    std::vector<QCoro::Task<json::value>> tasks;
    // A task starts when it is created, so the 24 calls are under way before the first is awaited.
    // That is below the pool's limit of 64, so none has to queue.
    for (int i = 0; i < 24; ++i) tasks.push_back(engine->invokeSource("s", {{"i", i}}));
    // Awaiting the tasks in order is enough: the later ones go on in the pool meanwhile. TearDown
    // then checks that no reply was left unfreed or freed twice.
    for (auto& task : tasks) EXPECT_EQ(json::serialize(run(std::move(task))), R"({"n":1})");
    EXPECT_EQ(fake.calls("invoke_resolver").size(), 24u);
    std::set<std::uint64_t> threads;
    for (const auto& call : fake.calls("invoke_resolver")) threads.insert(call.thread);
    EXPECT_GT(threads.size(), 1u);  // the calls overlapped in the engine
}

// --- the real library ------------------------------------------------------------------

TEST(RealEngine, StartsAndAnswersWhatItAlreadyDoes) {
    // Uses the real library, so the replies come from the engine and the JSON field names of both
    // sides have to agree.
    auto engine = ZelvikEngine::init(ZELVIK_REAL_ENGINE, "/tmp/zelvik-binding-test/bundled",
                                     "/tmp/zelvik-binding-test/cache");
    // The name is the text after the comma and the group comes from the group-title attribute, so
    // "News" must replace the default group.
    const auto channels = run(engine->parseIptvM3u("#EXTM3U\n#EXTINF:-1 group-title=\"News\",One\nhttps://tv.example/1.m3u8\n"));
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].name, "One");
    EXPECT_EQ(channels[0].group, "News");
}

}  // namespace
}  // namespace zelvik::engine_binding::testing
