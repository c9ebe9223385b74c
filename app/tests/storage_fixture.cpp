/*
 * Records what Qt's message handler receives while a catcher lives, and gives the storage tests
 * helpers for seeding, lookup and raw SQL. Captured lines sit in one shared list, which is emptied
 * when a catcher is made and stays readable until the next one.
 */
#include "storage_fixture.hpp"

#include <QtGlobal>

namespace zelvik::app::testing {

namespace {
std::vector<std::string> g_lines;
QtMessageHandler g_previous = nullptr;

void catchMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_lines.push_back(message.toStdString());
    if (g_previous) g_previous(type, context, message);
}
}  // namespace

LogCatcher::LogCatcher() {
    g_lines.clear();
    // One catcher at a time: a second, nested one would get catchMessage itself as the previous
    // handler, and forwarding would recurse without end.
    g_previous = qInstallMessageHandler(catchMessage);
}
LogCatcher::~LogCatcher() { qInstallMessageHandler(g_previous); }
const std::vector<std::string>& LogCatcher::lines() const { return g_lines; }
bool LogCatcher::contains(const std::string& needle) const {
    for (const auto& line : g_lines)
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

void StorageTest::seedBox(const char* name, std::vector<std::pair<BoxKey, boost::json::value>> entries) {
    Box box(QString::fromLatin1(name), dir.path());
    run(box.open());
    run(box.putAll(std::move(entries)));
}

Box* boxOf(HiveStorageService& s, const std::string& name) {
    if (name == kSettingsBoxName) return s.settingsListenable();
    if (name == kFavoritesBoxName) return s.favoritesListenable();
    if (name == kHistoryBoxName) return s.historyListenable();
    if (name == kPlaybackBoxName) return s.playbackListenable();
    // Reached for the home feed's name and for any unknown one, so a misspelt name still yields a
    // real box.
    return s.homeFeedBox();
}

MediaItem item(std::int64_t id, const std::string& mediaType, const std::string& title) {
    MediaItem m;
    m.id = id;
    m.mediaType = mediaType;
    m.title = title;
    return m;
}

}  // namespace zelvik::app::testing

#include <sqlite3.h>

namespace zelvik::app::testing {
void sqlOnFile(const QString& path, const char* statement) {
    sqlite3* db = nullptr;
    // A failed open ends only this helper, not the calling test.
    ASSERT_EQ(sqlite3_open(path.toStdString().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}
}  // namespace zelvik::app::testing
