// Damaged box files at start-up: a table of damages against what must survive and what the user
// is told, and a history write that cannot leave the title missing on disk.
#include "storage_fixture.hpp"

#include "core/constants/service_config.hpp"
#include "core/storage/hive_storage/storage_notice.hpp"

#include <QDir>
#include <QFile>

#include <functional>
#include <set>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

json::object title(std::int64_t id, const char* type) {
    return {{"id", id}, {"title", "Title " + std::to_string(id) + std::string(200, '.')}, {"media_type", type},
            {"watched_at", id}};
}

// What each box holds before the damage: settings with service addresses, and entries elsewhere.
std::map<std::string, std::map<std::string, json::value>> seeded() {
    std::map<std::string, std::map<std::string, json::value>> boxes;
    boxes[kSettingsBoxName] = {{"tmdb_api_url", "http://127.0.0.1:9/tmdb"},
                               {"auth_server_url", "http://127.0.0.1:9/account"},
                               {"last_sync_time", 7}};
    for (int id = 1; id <= 120; ++id) boxes[kFavoritesBoxName]["movie_" + std::to_string(1000 + id)] = title(1000 + id, "movie");
    boxes[kHistoryBoxName] = {{"movie_1", title(1, "movie")}, {"tv_2", title(2, "tv")}};
    boxes[kPlaybackBoxName] = {{"pos_movie_1", json::object{{"positionMs", 5000}, {"durationMs", 90000}}},
                               {"pos_movie_2", json::object{{"positionMs", 6000}, {"durationMs", 90000}}}};
    boxes[kHomeFeedBoxName] = {{"latest", json::object{{"rows", json::array{}}}},
                               {"asian_catalog", json::object{{"items", json::array{}}}}};
    return boxes;
}

class DamagedBoxesTest : public StorageTest {
protected:
    std::unique_ptr<HiveStorageService> startKeeping() {
        std::vector<std::string> kept = ServiceConfig::keys();
        kept.emplace_back("auth_server_url");
        auto s = std::make_unique<HiveStorageService>(
            StorageOptions{dir.path(), "https://account.example", std::move(kept)}, credentials, [this] { return nowMs; });
        run(s->init());
        return s;
    }
    // A first start that writes everything, as the app would have.
    void seedAll() {
        auto s = startKeeping();
        for (const auto& [box, entries] : seeded()) {
            Box* b = boxOf(*s, box);
            std::vector<std::pair<BoxKey, json::value>> rows(entries.begin(), entries.end());
            run(b->putAll(std::move(rows)));
        }
        credentials->entries["auth_token"] = "account-token";
        // A start with the addresses in place takes the copy that outlives a reset.
        s.reset();
        startKeeping();
    }
    QStringList filesLike(const QString& pattern) const { return QDir(dir.path()).entryList({pattern}, QDir::Files); }
};

void breakRow(const QString& file, const char* key) {
    sqlOnFile(file, ("UPDATE entries SET v = '{not json' WHERE k = '" + std::string(key) + "'").c_str());
}

void overwrite(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct Damage {
    const char* name;
    std::function<void(const std::function<QString(const char*)>& path)> apply;
    std::map<std::string, std::set<std::string>> badRows;  // box -> keys that must be gone and kept aside
    std::vector<std::string> reset;                        // boxes recreated
    // For a reset box: only some of its entries can still be read (a truncated file).
    bool partlyReadable = false;
};

TEST_F(DamagedBoxesTest, EachDamageCostsOnlyWhatCannotBeReadAndTheUserIsToldOfResets) {
    const std::vector<Damage> damages = {
        {"one bad row", [](auto path) { breakRow(path(kFavoritesBoxName), "movie_1002"); },
         {{kFavoritesBoxName, {"movie_1002"}}}, {}},
        {"a bad row per box",
         [](auto path) {
             breakRow(path(kSettingsBoxName), "last_sync_time");
             breakRow(path(kFavoritesBoxName), "movie_1120");
             breakRow(path(kHistoryBoxName), "tv_2");
             breakRow(path(kPlaybackBoxName), "pos_movie_1");
             breakRow(path(kHomeFeedBoxName), "latest");
             // A key of a kind the box never writes is unreadable too.
             sqlOnFile(path(kHistoryBoxName), "INSERT INTO entries(k, v) VALUES(x'00ff', '{}')");
         },
         {{kSettingsBoxName, {"last_sync_time"}},
          {kFavoritesBoxName, {"movie_1120"}},
          {kHistoryBoxName, {"tv_2", "x'00ff'"}},  // the blob key as an SQL literal
          {kPlaybackBoxName, {"pos_movie_1"}},
          {kHomeFeedBoxName, {"latest"}}},
         {}},
        {"truncated favourites file",
         [](auto path) { QFile(path(kFavoritesBoxName)).resize(QFileInfo(path(kFavoritesBoxName)).size() / 2); },
         {}, {kFavoritesBoxName}, true},
        {"truncated settings file",
         [](auto path) { QFile(path(kSettingsBoxName)).resize(2048); }, {}, {kSettingsBoxName}},
        {"garbage settings file", [](auto path) { overwrite(path(kSettingsBoxName), QByteArray(8192, '\x5a')); },
         {}, {kSettingsBoxName}},
        {"history file of another format",
         [](auto path) { overwrite(path(kHistoryBoxName), R"({"movie_1":{"id":1,"title":"x"}})"); }, {},
         {kHistoryBoxName}},
        {"two boxes of another format",
         [](auto path) {
             overwrite(path(kPlaybackBoxName), QByteArray("PK\x03\x04", 4) + QByteArray(600, '\0'));
             overwrite(path(kFavoritesBoxName), "SQLite format 3");
         },
         {}, {kFavoritesBoxName, kPlaybackBoxName}},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        ASSERT_TRUE(QDir(dir.path()).removeRecursively() && QDir().mkpath(dir.path()));
        credentials->entries.clear();
        seedAll();
        damage.apply([this](const char* box) { return boxPath(box); });

        LogCatcher log;
        auto s = startKeeping();
        const auto before = seeded();
        for (const char* name : kAllBoxes) {
            SCOPED_TRACE(name);
            Box* box = boxOf(*s, name);
            ASSERT_TRUE(box);
            const bool wasReset = std::find(damage.reset.begin(), damage.reset.end(), name) != damage.reset.end();
            const auto bad = damage.badRows.count(name) ? damage.badRows.at(name) : std::set<std::string>{};
            std::set<std::string> expected;
            if (!wasReset) {
                for (const auto& [key, value] : before.at(name))
                    if (!bad.count(key)) expected.insert(key);
            } else if (std::string(name) == kSettingsBoxName) {
                expected = {"tmdb_api_url", "auth_server_url"};  // the kept copy, put back
            }
            std::set<std::string> present;
            for (const auto& [key, value] : box->entries()) {
                present.insert(boxKeyText(key));
                // Whatever is there is what was written.
                EXPECT_EQ(value, before.at(name).at(boxKeyText(key))) << boxKeyText(key);
            }
            if (wasReset && damage.partlyReadable) {
                EXPECT_FALSE(present.empty()) << "the readable entries are carried over";
                EXPECT_LT(present.size(), before.at(name).size());
            } else {
                EXPECT_EQ(present, expected);
            }
            // Bad rows: logged with their key, kept in the side file, gone from the box's file.
            const QString side = box->damagedRowsPath();
            EXPECT_EQ(QFile::exists(side), !bad.empty());
            if (!bad.empty()) {
                QFile f(side);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                std::set<std::string> kept;
                for (const QByteArray& line : f.readAll().split('\n')) {
                    if (line.isEmpty()) continue;
                    const json::object row = json::parse(line.toStdString()).as_object();
                    kept.insert(std::string(row.at("key").as_string()));
                    if (row.at("key") != "x'00ff'") {
                        EXPECT_EQ(row.at("value"), "{not json");
                    }
                }
                EXPECT_EQ(kept, bad);
                for (const std::string& key : bad)
                    EXPECT_TRUE(log.contains(std::string(name) + ": skipped unreadable entry " + key));
            }
            // A reset box's file is moved aside whole, never deleted.
            EXPECT_EQ(filesLike(QString::fromLatin1(name) + ".broken-*.db").size(), wasReset ? 1 : 0);
        }
        std::vector<std::string> reset = s->resetBoxes();  // opened together: found in any order
        std::sort(reset.begin(), reset.end());
        std::vector<std::string> expectedReset = damage.reset;
        std::sort(expectedReset.begin(), expectedReset.end());
        EXPECT_EQ(reset, expectedReset);
        // What the user sees: one notice naming the reset boxes, nothing for skipped rows.
        if (damage.reset.empty()) {
            EXPECT_TRUE(storageResetNotice(s->resetBoxes(), "en").isEmpty());
        } else {
            EXPECT_TRUE(storageResetNotice(s->resetBoxes(), "en").startsWith("Some saved data could not be read and was reset: "));
        }
        // The service addresses and the account's token outlive every damage.
        EXPECT_EQ(ServiceConfig::read(*s).tmdbApiUrl, "http://127.0.0.1:9/tmdb");
        EXPECT_EQ(s->getAuthServerUrl(), "http://127.0.0.1:9/account");
        EXPECT_EQ(run(s->readSecret("auth_token")), "account-token");

        // The next start finds everything readable: nothing more is reset or kept aside.
        s.reset();
        auto again = startKeeping();
        EXPECT_TRUE(again->resetBoxes().empty());
        for (const char* name : kAllBoxes) EXPECT_EQ(boxOf(*again, name)->damagedCount(), 0u) << name;
    }
}

TEST(StorageNoticeTest, NamesTheResetBoxesInTheUsersLanguage) {
    EXPECT_EQ(storageResetNotice({kSettingsBoxName, kFavoritesBoxName}, "en"),
              "Some saved data could not be read and was reset: settings, My List. The damaged file was kept.");
    EXPECT_EQ(storageResetNotice({kHistoryBoxName}, "vi"),
              "Không đọc được một số dữ liệu đã lưu nên đã đặt lại: lịch sử xem. Tệp bị hỏng vẫn được giữ lại.");
    EXPECT_TRUE(storageResetNotice({}, "zh").isEmpty());
}

TEST_F(DamagedBoxesTest, RecordingAWatchedTitleNeverLeavesItMissingOnDisk) {
    auto& s = open();
    run(s.recordWatchHistory(item(1, "movie", "First")));
    // From now on the file takes deletes but refuses every insert: a write of the entry in two
    // steps would leave its delete behind.
    sqlOnFile(boxPath(kHistoryBoxName),
              "CREATE TRIGGER refuse BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    nowMs += 1000;
    EXPECT_THROW(run(s.recordWatchHistory(item(1, "movie", "Again"))), StorageError);
    ASSERT_EQ(s.getHistory().size(), 1u);
    EXPECT_EQ(s.getHistory()[0].title, "First");
    sqlOnFile(boxPath(kHistoryBoxName), "DROP TRIGGER refuse");
    const auto reopened = open().getHistory();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0].title, "First");
}

}  // namespace
