// Engine start-up: the shipped bundle copy, init with its failure line, and the source list
// published at start and after the background sync, against the fake engine library.
#include "core/constants/service_config.hpp"
#include "core/services/resolver_providers.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "main/app_container.hpp"
#include "main/app_main.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/fake_engine.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>

#include <chrono>
#include <functional>
#include <map>

namespace zelvik::app::testing {
namespace {

using testkit::FakeEngine;

// Assets from a table, listed in insertion order.
class FixtureAssets : public AssetBundle {
public:
    // The order matters to the tests: the copy sees assets as keys() lists them, and the fixture
    // lists the vod manifest first.
    std::vector<std::pair<std::string, QByteArray>> entries;
    // Compared before the table lookup, so a key that exists can still be made to fail. The key
    // stays in keys(), so the failure comes while loading and not while listing.
    std::string failOn;  // loading this key raises

    // Replacing a value in place keeps the entry's position, so a changed asset is still listed
    // where it was; a new key goes to the end.
    void set(const std::string& key, const QByteArray& bytes) {
        for (auto& entry : entries)
            if (entry.first == key) {
                entry.second = bytes;
                return;
            }
        entries.emplace_back(key, bytes);
    }
    std::vector<std::string> keys() const override {
        std::vector<std::string> out;
        for (const auto& entry : entries) out.push_back(entry.first);
        return out;
    }
    // An absent key and the failOn key raise the same message. The "no vod manifest" row of the
    // init test expects this text after the common prefix, so change both together.
    QByteArray load(const std::string& key) const override {
        if (key == failOn) throw std::runtime_error("unable to load asset: " + key);
        for (const auto& entry : entries)
            if (entry.first == key) return entry.second;
        throw std::runtime_error("unable to load asset: " + key);
    }
};

// Builds a new tree on each call, so a test can alter its own without touching another's. Four of
// the five entries lie under assets/resolvers/v3/; the logo lies outside and must not be copied.
std::shared_ptr<FixtureAssets> fixtureTree() {
    auto assets = std::make_shared<FixtureAssets>();
    assets->set("assets/resolvers/v3/vod/manifest.json", R"({"domain":"vod","revision":1})");
    // The explicit length is needed because the data holds zero bytes: without it the constructor
    // would stop at the first one and give an empty array.
    assets->set("assets/resolvers/v3/vod/modules/alpha.wasm", QByteArray("\0asm\1\0\0\0", 8));
    assets->set("assets/resolvers/v3/sports/manifest.json", R"({"domain":"sports","revision":1})");
    assets->set("assets/resolvers/v3/sports/recipes/deep/one.json", R"({"mode":"html"})");
    assets->set("assets/other/logo.png", "not part of the bundle");
    return assets;
}

// A file that can't be opened reads as empty. The tests compare with non-empty contents, so a
// missing file still fails them.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `dir` with its modification time, after pushing the times into the past
// so that a rewrite within the same second still shows.
std::map<QString, QDateTime> ageAndStamp(const QString& dir) {
    std::map<QString, QDateTime> out;
    const QDateTime past = QDateTime::currentDateTime().addDays(-1);
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // setFileTime needs an open file, and ReadWrite opens it without truncating; WriteOnly
        // alone would empty the file being stamped.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
        file.close();
        // The time is read back instead of storing `past`, because a file system may round it. The
        // map can then be compared exactly with one from stamps().
        out[path] = QFileInfo(path).lastModified();
    }
    return out;
}

// Comparing two of these maps checks the set of files as well as their times, so an added or
// removed file also shows as a difference.
std::map<QString, QDateTime> stamps(const QString& dir) {
    std::map<QString, QDateTime> out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[path] = QFileInfo(path).lastModified();
    }
    return out;
}

// Tests the condition before anything else, so one that already holds returns true without
// handling an event. The limit is checked between rounds only; on expiry the result is false,
// which the caller must assert if it matters.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Work queued to this thread, such as the background sync's continuations, proceeds only
        // while events are handled, so sleeping alone would wait in vain. The short sleep after it
        // keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
int countLines(const LogCatcher& log, const std::string& needle) {
    int n = 0;
    for (const auto& line : log.lines()) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

// --- the bundle copy ---------------------------------------------------------------------

class BundleCopyTest : public StorageTest {
protected:
    QString bundled() const { return dir.path() + "/zelvik_engine/bundled"; }
};

TEST_F(BundleCopyTest, FirstStartCopiesTheWholeTreeAndASecondWritesNothing) {
    auto assets = fixtureTree();
    EXPECT_EQ(materializeBundledAssets(dir.path(), *assets), bundled());
    EXPECT_EQ(readFile(bundled() + "/vod/manifest.json"), R"({"domain":"vod","revision":1})");
    EXPECT_EQ(readFile(bundled() + "/vod/modules/alpha.wasm"), QByteArray("\0asm\1\0\0\0", 8));
    EXPECT_EQ(readFile(bundled() + "/sports/recipes/deep/one.json"), R"({"mode":"html"})");
    EXPECT_FALSE(QFile::exists(bundled() + "/logo.png"));
    // Two manifests, one module and one recipe. The exact count also shows that the copy leaves no
    // extra marker or temporary file in the folder.
    EXPECT_EQ(stamps(bundled()).size(), 4u);

    // All files now carry yesterday's time, so a file written by the next run would differ from
    // this map.
    const auto before = ageAndStamp(bundled());
    materializeBundledAssets(dir.path(), *assets);
    EXPECT_EQ(stamps(bundled()), before);

    // Other files changed but the vod manifest did not: still nothing is copied.
    assets->set("assets/resolvers/v3/sports/manifest.json", R"({"domain":"sports","revision":2})");
    materializeBundledAssets(dir.path(), *assets);
    EXPECT_EQ(stamps(bundled()), before);
    // The sports file stays at revision 1 because the vod manifest alone decides whether to copy.
    // A changed asset reaches an existing installation only together with a changed vod manifest.
    EXPECT_EQ(readFile(bundled() + "/sports/manifest.json"), R"({"domain":"sports","revision":1})");
}

// Revision 1 becomes 2 with the length unchanged, so the decision has to compare contents; a check
// by size would miss it.
TEST_F(BundleCopyTest, AOneByteChangeOfTheVodManifestCopiesEverythingAgain) {
    auto assets = fixtureTree();
    materializeBundledAssets(dir.path(), *assets);
    const auto before = ageAndStamp(bundled());
    assets->set("assets/resolvers/v3/vod/manifest.json", R"({"domain":"vod","revision":2})");  // same length
    assets->set("assets/resolvers/v3/sports/manifest.json", R"({"domain":"sports","revision":2})");
    materializeBundledAssets(dir.path(), *assets);
    const auto after = stamps(bundled());
    ASSERT_EQ(after.size(), before.size());
    // Even files whose bytes did not change are written again. With the sizes equal, before.at()
    // also proves the paths are the same, since it throws for an unknown one.
    for (const auto& [path, time] : after) EXPECT_NE(time, before.at(path)) << path.toStdString();
    EXPECT_EQ(readFile(bundled() + "/sports/manifest.json"), R"({"domain":"sports","revision":2})");
}

TEST_F(BundleCopyTest, AnInterruptedCopyIsCompletedAtTheNextStart) {
    auto assets = fixtureTree();
    // This recipe is the fourth entry and the vod manifest the first. A copy that simply followed
    // the listing would have written the manifest before failing here.
    assets->failOn = "assets/resolvers/v3/sports/recipes/deep/one.json";
    EXPECT_THROW(materializeBundledAssets(dir.path(), *assets), std::runtime_error);
    // The marker is written last, so the half copy does not count as done.
    EXPECT_FALSE(QFile::exists(bundled() + "/vod/manifest.json"));

    // The same assets are used again, so the missing vod manifest on disk is what makes the second
    // run copy.
    assets->failOn.clear();
    materializeBundledAssets(dir.path(), *assets);
    EXPECT_EQ(readFile(bundled() + "/sports/recipes/deep/one.json"), R"({"mode":"html"})");
    EXPECT_EQ(readFile(bundled() + "/vod/manifest.json"), R"({"domain":"vod","revision":1})");
}

// Other assets are present, but without the vod manifest the copy can't tell whether it is up to
// date, so it raises instead of copying the rest.
TEST_F(BundleCopyTest, AMissingVodManifestAssetFails) {
    FixtureAssets assets;
    assets.set("assets/resolvers/v3/sports/manifest.json", "{}");
    EXPECT_THROW(materializeBundledAssets(dir.path(), assets), std::runtime_error);
}

// --- init --------------------------------------------------------------------------------

class EngineStartTest : public StorageTest {
protected:
    // Opened from the same path that options() passes by default, so what a test scripts here is
    // what the client under test receives, and the client's calls are recorded here.
    FakeEngine fake{ZELVIK_FAKE_ENGINE};

    EngineStartOptions options(const std::string& library = ZELVIK_FAKE_ENGINE) {
        return EngineStartOptions{dir.path(), library, fixtureTree()};
    }
    // Runs after the test body has returned, when its local clients and containers are already
    // destroyed, so whatever they still held from the engine would be counted here.
    void TearDown() override {
        EXPECT_EQ(fake.outstanding(), 0);
        EXPECT_EQ(fake.badFrees(), 0);
    }
    // Storage must be initialised before it is moved into the start-up, which reads the settings
    // from it. The caller owns the returned container.
    std::unique_ptr<AppContainer> start(const EngineStartOptions& opts) {
        auto storage = makeService();
        run(storage->init());
        return std::unique_ptr<AppContainer>(run(startEngineAndContainer(std::move(storage), opts, nullptr)));
    }
    // Builds a listing reply whose entries differ only in their id: {"a", "b"} gives two objects
    // with one comma between them, and an empty list gives an empty array. The ids are inserted
    // without escaping, so keep them free of quotes and backslashes.
    static std::string sourcesReply(std::initializer_list<const char*> ids) {
        std::string out = R"({"ok":true,"sources":[)";
        bool first = true;
        for (const char* id : ids) {
            if (!first) out += ",";
            first = false;
            out += std::string(R"({"id":")") + id +
                   R"(","domain":"vod","kind":"video","runtime":"wasm","version":"1","displayName":"D","description":""})";
        }
        return out + "]}";
    }
    static std::vector<std::string> ids(AppContainer& container) {
        std::vector<std::string> out;
        for (const auto& source : container.zelvikSources().sources()) out.push_back(source.id);
        return out;
    }
};

TEST_F(EngineStartTest, InitSendsTheDirectoriesAndCreatesTheCache) {
    LogCatcher log;  // one catcher at a time: they share the handler
    fake.status("init", 0);
    auto client = initZelvikEngine(options());
    ASSERT_TRUE(client);
    const auto calls = fake.calls("init");
    ASSERT_EQ(calls.size(), 1u);
    // The request is parsed and not compared as text, so the order of its keys doesn't matter.
    const auto config = boost::json::parse(calls[0].request).as_object();
    EXPECT_EQ(config.at("bundledDir").as_string(), (dir.path() + "/zelvik_engine/bundled").toStdString());
    EXPECT_EQ(config.at("cacheDir").as_string(), (dir.path() + "/zelvik_engine/cache").toStdString());
    EXPECT_FALSE(config.at("allowLoopback").as_bool());
    EXPECT_TRUE(QFileInfo(dir.path() + "/zelvik_engine/cache").isDir());
    EXPECT_TRUE(log.contains("[zelvik_engine] engine started"));
}

TEST_F(EngineStartTest, EveryInitFailureGivesNoEngineAndOneLine) {
    struct Row {
        const char* name;
        // A function and not a ready value, because it must run after fake.reset(): the "init
        // status" row scripts its -2 inside it, and a reset afterwards would wipe that out.
        std::function<EngineStartOptions()> make;
        std::string mentions;
    };
    const Row rows[] = {
        {"missing library", [&] { return options(dir.path().toStdString() + "/nowhere/libzelvik_engine.so"); },
         "ZelvikEngineException: failed to load libzelvik_ffi: "},
        {"init status", [&] { fake.status("init", -2); return options(); },
         "ZelvikEngineException(-2): native engine init failed"},
        {"no application support", [&] { return EngineStartOptions{"", ZELVIK_FAKE_ENGINE, fixtureTree()}; },
         "application-support directory unavailable"},
        {"no vod manifest", [&] { return EngineStartOptions{dir.path(), ZELVIK_FAKE_ENGINE, std::make_shared<FixtureAssets>()}; },
         "unable to load asset: assets/resolvers/v3/vod/manifest.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.reset();
        LogCatcher lines;
        EXPECT_FALSE(initZelvikEngine(row.make()));
        // Exactly one line means that the failure is not reported twice and that no "engine
        // started" line appears beside it. The assertion also guards the index below.
        ASSERT_EQ(lines.lines().size(), 1u);
        const std::string want = "[zelvik_engine] init failed, engine-backed paths unavailable: " + row.mentions;
        // rfind at position 0 is a starts-with test. The end of the line is left open because the
        // text for a missing library goes on with details from the loader.
        EXPECT_EQ(lines.lines()[0].rfind(want, 0), 0u) << lines.lines()[0];
    }
}

// --- start-up with the source list ------------------------------------------------------

TEST_F(EngineStartTest, WithoutAnEngineTheListIsEmptyAndNothingSyncs) {
    LogCatcher log;  // one catcher at a time: they share the handler
    auto container = start(options(dir.path().toStdString() + "/missing.so"));
    EXPECT_FALSE(container->engine());
    EXPECT_TRUE(container->zelvikSources().sources().empty());
    EXPECT_EQ(countLines(log, "[zelvik_engine] init failed, engine-backed paths unavailable: "), 1);
    // The absence of an engine is reported once, by init. A sync failure line here would mean that
    // the sync had been tried without one.
    EXPECT_EQ(countLines(log, "[main] Background engine sync failed"), 0);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(EngineStartTest, TheStartListIsPublishedBeforeTheBackgroundSyncReplacesIt) {
    LogCatcher log;  // one catcher at a time: they share the handler
    fake.status("init", 0);
    fake.reply("list_sources", sourcesReply({"a"}));
    // Replies to the same function are used up in order: the first listing answers the start, this
    // one the refresh after the sync.
    fake.reply("list_sources", sourcesReply({"a", "b"}));
    // The delay of 300 keeps the sync pending while the start list is checked; an immediate answer
    // could let the refresh replace it first.
    fake.reply("sync_all", R"({"ok":true,"domains":[{"domain":"vod","ok":true,"revision":3,"resolverCount":2}]})", 300);
    auto container = start(options());
    ASSERT_TRUE(container->engine());
    EXPECT_EQ(ids(*container), (std::vector<std::string>{"a"}));
    int changes = 0;
    // Connected after start() has returned, so the publication of the start list isn't counted and
    // the one change expected is the refresh.
    QObject::connect(&container->zelvikSources(), &ZelvikSourcesState::sourcesChanged, [&] { ++changes; });
    ASSERT_TRUE(waitFor([&] { return changes == 1; }));
    EXPECT_EQ(ids(*container), (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> order;
    for (const auto& call : fake.calls()) order.push_back(call.function);
    EXPECT_EQ(order, (std::vector<std::string>{"init", "list_sources", "sync_all", "list_sources"}));
    EXPECT_EQ(fake.calls("list_sources")[1].request, "{}");
    EXPECT_EQ(countLines(log, "[main] Background engine sync failed"), 0);
}

// The edge content service is a configuration value: the engine synchronises from, and the
// source services read, the one configured in the settings box; the build's without one.
TEST_F(EngineStartTest, TheConfiguredEdgeGoesToTheEngineAndTheContainer) {
    const std::string built = ServiceConfig::buildDefaults().edgeBaseUrl;
    // The first round stores nothing and expects the build's default; the second stores an address
    // and expects it to win in both places.
    for (const std::string& configured : {std::string(), std::string("https://edge.example.test/v3")}) {
        SCOPED_TRACE(configured);
        fake.reset();
        fake.status("init", 0);
        auto storage = makeService();
        run(storage->init());
        // The value has to be stored before the start, because storage is moved away there and the
        // init request is built from it. start() creates its own storage, which is why it isn't
        // used here.
        if (!configured.empty())
            run(storage->settingsListenable()->put(std::string(ServiceConfig::kEdgeBaseUrlKey), boost::json::string(configured)));
        auto container = std::unique_ptr<AppContainer>(run(startEngineAndContainer(std::move(storage), options(), nullptr)));
        const std::string expected = configured.empty() ? built : configured;
        ASSERT_EQ(fake.calls("init").size(), 1u);
        EXPECT_EQ(boost::json::parse(fake.calls("init")[0].request).at("edgeBaseUrl").as_string(), expected);
        EXPECT_EQ(container->edgeBaseUrl().toStdString(), expected);
    }
}

TEST_F(EngineStartTest, ListingAndSyncFailuresKeepThePublishedList) {
    struct Row {
        const char* name;
        // Answers for list_sources in call order; nullopt stands for an engine that returns
        // nothing at all, as opposed to one that reports an error.
        std::vector<std::optional<std::string>> listings;
        std::string sync;
        std::vector<std::string> startIds;
        std::vector<std::string> finalIds;
        std::string line;
    };
    const std::string syncOk = R"({"ok":true,"domains":[{"domain":"vod","ok":true,"revision":1}]})";
    // In the first row the refresh fills a list that began empty. In the second the outer reply
    // says ok, yet no domain succeeded, so the sync counts as failed with the first domain's
    // error. In the third the sync works but the listing after it doesn't, so "a" stays.
    const Row rows[] = {
        {"first listing fails, sync succeeds",
         {R"({"ok":false,"error":"store offline"})", sourcesReply({"x"})}, syncOk, {}, {"x"},
         "[main] Engine source discovery failed: ZelvikEngineException: store offline"},
        {"no domain synchronised",
         {sourcesReply({"a"})},
         R"({"ok":true,"domains":[{"domain":"vod","ok":false,"error":"edge down"},{"domain":"sports","ok":false}]})",
         {"a"}, {"a"}, "[main] Background engine sync failed: ZelvikEngineException: edge down"},
        {"second listing fails",
         {sourcesReply({"a"}), std::nullopt}, syncOk, {"a"}, {"a"},
         "[main] Background engine sync failed: ZelvikEngineException: the native engine returned no source list"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.reset();
        fake.status("init", 0);
        for (const auto& listing : row.listings) fake.reply("list_sources", listing);
        fake.reply("sync_all", row.sync, 200);  // the start list is seen before the refresh
        LogCatcher lines;
        auto container = start(options());
        EXPECT_EQ(ids(*container), row.startIds);
        // Rows whose sync succeeds reach a second listing; the row without a synchronised domain
        // never does and is recognised by its log line instead.
        ASSERT_TRUE(waitFor([&] { return fake.calls("list_sources").size() == 2 || lines.contains("Background"); }));
        // A recorded call doesn't mean its result has been published, so this waits for the
        // outcome too. Twenty characters are enough to tell the lines apart: "[main] Engine
        // source" against "[main] Background en".
        ASSERT_TRUE(waitFor([&] { return ids(*container) == row.finalIds && lines.contains(row.line.substr(0, 20)); }));
        EXPECT_EQ(countLines(lines, row.line), 1) << row.line;
        if (row.finalIds != row.startIds) {
            EXPECT_EQ(countLines(lines, "Background engine sync failed"), 0);
        }
        // The container goes while this row's log catcher and scripted replies are still in place,
        // before the next round resets the fake.
        container.reset();
    }
}

// Only the start is asserted. The sync may succeed or fail depending on the network, so either log
// line ends the final wait and its result is ignored.
TEST_F(EngineStartTest, TheRealEngineLibraryStarts) {
    LogCatcher log;  // one catcher at a time: they share the handler
    auto container = start(options(ZELVIK_REAL_ENGINE));
    EXPECT_TRUE(container->engine());
    EXPECT_EQ(countLines(log, "[zelvik_engine] engine started"), 1);
    EXPECT_EQ(countLines(log, "init failed"), 0);
    // Let the background refresh finish against the real library before the folder goes.
    waitFor([&] { return log.contains("Engine sources refreshed") || log.contains("Background engine sync failed"); });
}

}  // namespace
}  // namespace zelvik::app::testing
