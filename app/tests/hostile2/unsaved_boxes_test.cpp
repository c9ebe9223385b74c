// A full disk or a read-only data folder at start-up: the box files are whole, so they are left
// alone, the app runs on what it read, its changes stay in memory and the user is told once.
// The folder is a small tmpfs of its own; without the right to mount one the tests are skipped.
#include "storage_fixture.hpp"

#include "core/storage/hive_storage/storage_notice.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

class UnsavedBoxesTest : public StorageTest {
protected:
    bool mounted = false;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        if (::mount("tmpfs", dir.path().toLocal8Bit().constData(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        storage.reset();
        if (mounted) ::umount2(dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    bool remount(unsigned long flags) {
        return ::mount(nullptr, dir.path().toLocal8Bit().constData(), nullptr, MS_REMOUNT | flags, "size=4m") == 0;
    }

    // Each box's entries as text.
    static std::map<std::string, std::map<std::string, std::string>> contents(HiveStorageService& s) {
        std::map<std::string, std::map<std::string, std::string>> out;
        for (const char* name : kAllBoxes) {
            Box* box = boxOf(s, name);
            if (!box) continue;
            for (const auto& [key, value] : box->entries()) out[name][boxKeyText(key)] = json::serialize(value);
        }
        return out;
    }
    // A first start that writes to every box, as the app would have: a chosen language and
    // theme, a list, a history, positions and a cached home page.
    std::map<std::string, std::map<std::string, std::string>> seed() {
        auto& s = open();
        run(s.settingsListenable()->putAll({{"locale_code", "vi"}, {"ui_theme", "ocean"}, {"theme_prompt_seen", true}}));
        for (int id = 1; id <= 40; ++id) run(s.toggleFavorite(item(id, "movie", "Film " + std::to_string(id))));
        run(s.recordWatchHistory(item(7, "tv", "Series")));
        run(s.savePlaybackPosition(7, "tv", 1, 2, 60'000, 1'200'000));
        run(s.writeHomeFeedCache({{"rows", json::array{1, 2, 3}}}));
        auto seeded = contents(s);
        storage.reset();
        return seeded;
    }
    std::map<QString, QByteArray> fileDigests() const {
        std::map<QString, QByteArray> out;
        for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            out[f.fileName()] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        }
        return out;
    }
    static std::map<QString, QByteArray> boxFilesOf(std::map<QString, QByteArray> digests) {
        std::erase_if(digests, [](const auto& e) { return !e.first.endsWith(".db"); });
        return digests;
    }
    void fillTheDisk() {
        QFile filler(dir.path() + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    // What a start on the folder as it is now gives, then a change made during that run.
    void expectRunsOnMemory(const std::map<std::string, std::map<std::string, std::string>>& seeded, bool noSpace) {
        const auto before = boxFilesOf(fileDigests());
        LogCatcher log;
        auto& s = open();
        for (const char* name : kAllBoxes) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(boxOf(s, name));
            EXPECT_TRUE(boxOf(s, name)->isInMemoryOnly());
        }
        EXPECT_EQ(contents(s), seeded) << "everything that was saved is read";
        EXPECT_TRUE(s.resetBoxes().empty());
        std::vector<std::string> unsaved = s.unsavedBoxes();
        std::sort(unsaved.begin(), unsaved.end());
        std::vector<std::string> all(std::begin(kAllBoxes), std::end(kAllBoxes));
        std::sort(all.begin(), all.end());
        EXPECT_EQ(unsaved, all);
        EXPECT_EQ(s.unsavedForLackOfSpace(), noSpace);
        EXPECT_TRUE(storageUnsavedNotice(s.unsavedBoxes(), s.unsavedForLackOfSpace(), "en")
                        .startsWith(noSpace ? "Not enough space to save settings, My List, " : "Couldn't save settings, "));
        // Changes of this run work, in memory.
        run(s.toggleFavorite(item(41, "movie", "New")));
        EXPECT_EQ(s.getFavorites().size(), 41u);
        run(s.compactAll());
        storage.reset();
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.broken-*"}, QDir::Files).isEmpty());
        EXPECT_EQ(boxFilesOf(fileDigests()), before) << "no box file was changed";
    }
};

TEST_F(UnsavedBoxesTest, AFullDiskLosesNothingThatWasSaved) {
    const auto seeded = seed();
    fillTheDisk();
    expectRunsOnMemory(seeded, true);
    // Space is back: the next start has everything, as it was saved.
    QFile::remove(dir.path() + "/filler");
    auto& s = open();
    EXPECT_EQ(contents(s), seeded);
    EXPECT_TRUE(s.unsavedBoxes().empty());
    EXPECT_FALSE(s.favoritesListenable()->isInMemoryOnly());
}

TEST_F(UnsavedBoxesTest, AReadOnlyFolderIsReadAndLeftAsItIs) {
    const auto seeded = seed();
    ASSERT_TRUE(remount(MS_RDONLY)) << std::strerror(errno);
    expectRunsOnMemory(seeded, false);
    ASSERT_TRUE(remount(0)) << std::strerror(errno);
    auto& s = open();
    EXPECT_EQ(contents(s), seeded);
    EXPECT_TRUE(s.unsavedBoxes().empty());
}

TEST(StorageNoticeTest, TellsOfBoxesThatCannotBeSavedInTheUsersLanguage) {
    EXPECT_EQ(storageUnsavedNotice({kFavoritesBoxName, kSettingsBoxName}, true, "en"),
              "Not enough space to save settings, My List. Changes made now will be lost when the app closes; "
              "free up some space and restart the app.");
    EXPECT_EQ(storageUnsavedNotice({kHistoryBoxName}, false, "vi"),
              "Không thể lưu lịch sử xem. Các thay đổi từ bây giờ sẽ mất khi đóng ứng dụng.");
    EXPECT_EQ(storageUnsavedNotice({kPlaybackBoxName}, false, "zh"), "无法保存播放进度。现在所做的更改将在关闭应用后丢失。");
    EXPECT_TRUE(storageUnsavedNotice({}, true, "en").isEmpty());
}

}  // namespace
