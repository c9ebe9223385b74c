/*
 * Checks a key-value box that answers reads from memory and keeps its entries in an SQLite file
 * named after it. The fixture gives each test a temporary directory, opens boxes in it and can
 * change a file through a second connection. Calls that touch the file are driven to their end
 * with run, which also passes on their exceptions. A change is visible and signalled before its
 * file write ends, so the tests also cover how memory is put back when that write fails, and what
 * a box holds after it is closed and opened again.
 */
#include "storage_fixture.hpp"

#include "core/storage/hive_storage/box.hpp"

#include <QFileInfo>
#include <sqlite3.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

class BoxTest : public ::testing::Test {
protected:
    // Removed together with the fixture, which is after the boxes local to a test body have been
    // closed.
    QTemporaryDir dir;
    std::unique_ptr<Box> openBox(const char* name = "b") {
        auto box = std::make_unique<Box>(QString::fromLatin1(name), dir.path());
        run(box->open());
        return box;
    }
    // Another connection to the same file, as a second writer or a damaging tool would be.
    void sql(const char* name, const char* statement) {
        sqlite3* db = nullptr;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(sqlite3_open((dir.path() + "/" + name + ".db").toStdString().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The message is allocated by SQLite and must be freed by it; on success the pointer is
        // null, which sqlite3_free accepts.
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

TEST_F(BoxTest, KeysSortIntegersFirstThenTextByUtf16CodeUnitsAndSurviveReopen) {
    {
        auto box = openBox();
        // The entries go in unsorted. By bytes U+E000 (EE) would come before U+1F600 (F0), but in
        // UTF-16 the latter starts with the surrogate D83D, which is below E000, so it is expected
        // first.
        run(box->putAll({{std::string("b"), 1},
                         {std::int64_t{10}, 2},
                         {std::string("\xEE\x80\x80"), 3},       // U+E000
                         {std::string("\xF0\x9F\x98\x80"), 4},   // U+1F600, a surrogate pair in UTF-16
                         {std::int64_t{-3}, 5},
                         {std::string("10"), 6},
                         {std::string("a"), json::value{{"n", 1.0}, {"i", 1}, {"l", json::array{nullptr, true}}}}}));
    }
    auto box = openBox();
    std::vector<std::string> order;
    // The "#" marks integer keys, so that the integer 10 and the text "10" can be told apart in
    // the expected order.
    for (const auto& key : box->keys()) order.push_back((key.index() == 0 ? "#" : "") + boxKeyText(key));
    EXPECT_EQ(order, (std::vector<std::string>{"#-3", "#10", "10", "a", "b", "\xF0\x9F\x98\x80", "\xEE\x80\x80"}));
    // Integer and text keys of the same digits are different keys; values keep int vs double.
    EXPECT_EQ(*box->get(std::int64_t{10}), json::value(2));
    EXPECT_EQ(*box->get(std::string("10")), json::value(6));
    const auto& a = box->get(std::string("a"))->get_object();
    EXPECT_TRUE(a.at("n").is_double());
    EXPECT_TRUE(a.at("i").is_int64());
}

TEST_F(BoxTest, ChangesAreVisibleAtOnceAndNotifiedButDeletingAnAbsentKeyIsNoChange) {
    auto box = openBox();
    int changes = 0;
    QObject::connect(box.get(), &Box::changed, [&] { ++changes; });
    auto pending = box->put(std::string("k"), "v");
    EXPECT_EQ(*box->get(std::string("k")), json::value("v"));  // before the file write ends
    EXPECT_EQ(changes, 1);
    run(std::move(pending));
    run(box->remove(std::string("absent")));
    EXPECT_EQ(changes, 1);
    run(box->remove(std::string("k")));
    run(box->clear());  // already empty
    // The put and the removal of "k" make two; the absent key and the clearing of an empty box add
    // none.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(box->contains(std::string("k")));
}

TEST_F(BoxTest, AWriteWhoseFileWriteFailsIsUndoneInMemory) {
    auto box = openBox();
    run(box->put(std::string("kept"), "old"));
    // With the table gone every later write to the file fails, while the open box still holds
    // "kept" in memory.
    sql("b", "DROP TABLE entries");
    int changes = 0;
    QObject::connect(box.get(), &Box::changed, [&] { ++changes; });

    EXPECT_THROW(run(box->putAll({{std::string("kept"), "new"}, {std::string("added"), 1}})), StorageError);
    EXPECT_EQ(*box->get(std::string("kept")), json::value("old"));
    EXPECT_FALSE(box->contains(std::string("added")));
    EXPECT_EQ(changes, 2);  // the change, then its undo

    EXPECT_THROW(run(box->remove(std::string("kept"))), StorageError);
    EXPECT_EQ(*box->get(std::string("kept")), json::value("old"));
    EXPECT_THROW(run(box->clear()), StorageError);
    EXPECT_EQ(box->size(), 1u);
}

TEST_F(BoxTest, CompactionShrinksAFileWithOverwrittenEntries) {
    auto box = openBox();
    auto onDisk = [&] {
        // SQLite may keep recent writes in the -wal file beside the database, so both sizes count.
        // A missing file has size 0.
        return QFileInfo(box->filePath()).size() + QFileInfo(box->filePath() + "-wal").size();
    };
    const std::string big(4000, 'x');
    std::vector<std::pair<BoxKey, json::value>> batch;
    for (std::int64_t i = 0; i < 500; ++i) batch.emplace_back(i, json::value(big));
    run(box->putAll(std::move(batch)));
    for (std::int64_t i = 0; i < 500; ++i) run(box->put(i, json::value(i)));
    const auto before = onDisk();
    run(box->compact());
    const auto after = onDisk();
    // 500 values of 4000 characters make 2,000,000 bytes before any overhead, though by now each
    // has been replaced by a small number.
    EXPECT_GT(before, 2'000'000);
    EXPECT_LT(after, before / 10);
    // Closing the box first makes the next one read its entries from the compacted file.
    box.reset();
    auto reopened = openBox();
    ASSERT_EQ(reopened->size(), 500u);
    EXPECT_EQ(*reopened->get(std::int64_t{499}), json::value(499));
}

TEST_F(BoxTest, AFileThatIsNotADatabaseCannotBeOpenedAndIsMovedAsideIntact) {
    {
        QFile f(dir.path() + "/b.db");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'z'));
    }
    Box box(QStringLiteral("b"), dir.path());
    EXPECT_THROW(run(box.open()), StorageError);
    EXPECT_FALSE(box.isOpen());
    box.moveFilesAside(QStringLiteral("20250101-000000-000"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/b.db"));
    EXPECT_EQ(QFileInfo(dir.path() + "/b.broken-20250101-000000-000.db").size(), 8192);
    // The same box object can be opened after a failed attempt once the bad file is out of the
    // way, and it starts empty.
    run(box.open());
    EXPECT_TRUE(box.isOpen());
    EXPECT_EQ(box.size(), 0u);
}

}  // namespace
