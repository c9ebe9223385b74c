// A box file that cannot be read at start-up: the program starts with the box recreated, the
// damaged file moved aside, and says so once in a snack bar; the next start says nothing.
#include "journey.hpp"

#include <sqlite3.h>

#include <fstream>
#include <thread>

namespace zelvik::e2e {
namespace {
namespace fs = std::filesystem;

// The failure notice's dark red bar above the bottom edge, across the window's middle.
bool showsResetNotice(const Picture& p) { return p.shareUnlike(0x7F1D1D, 500, 655, 280, 20, 30) < 0.5; }

class DamagedBoxJourney : public Journey {
protected:
    // The notice shows for seconds, and on a loaded machine a PNG screenshot read back takes about
    // as long: the start is looked at through uncompressed pictures, and the one showing the
    // notice is kept as shots/`name`.png.
    bool waitToSeeResetNotice(ProgramSession& app, const std::string& name) const {
        const fs::path raw = shots / (name + ".ppm");
        const bool seen = waitUntil(
            [&] {
                try {
                    app.screenshot(raw);
                    return showsResetNotice(Picture::read(raw));
                } catch (const std::exception&) {
                    return false;
                }
            },
            kStartUp);
        runCommand({"convert", raw.string(), shot(name).string()});
        std::error_code ec;
        fs::remove(raw, ec);
        return seen;
    }
};

TEST_F(DamagedBoxJourney, AnUnreadableBoxIsSaidOnceAndTheOthersKeepTheirData) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((copy.data_dir / "rovella_settings.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO entries(k, v) VALUES('has_seen_theme_picker_prompt', 'true')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::ofstream(copy.data_dir / "rovella_favorites.db", std::ios::binary) << std::string(8192, 'Z');
    {
        ProgramSession app(copy);
        ASSERT_TRUE(app.waitForWindow());
        EXPECT_TRUE(waitToSeeResetNotice(app, "01-reset-notice"));
        EXPECT_TRUE(waitToSee(app, "02-home", showsHomeWithPosters));
    }
    bool moved = false;
    for (const auto& entry : fs::directory_iterator(copy.data_dir))
        moved |= entry.path().filename().string().rfind("rovella_favorites.broken-", 0) == 0 &&
                 fs::file_size(entry.path()) == 8192;
    EXPECT_TRUE(moved) << "the damaged file is kept aside";
    // The settings the first start found are still there.
    EXPECT_EQ(boxValue(copy.data_dir, "rovella_settings", "has_seen_theme_picker_prompt"), "true");

    ProgramSession again(copy);
    ASSERT_TRUE(again.waitForWindow());
    ASSERT_TRUE(waitToSee(again, "03-home-again", showsHomeWithPosters, kStartUp));
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(showsResetNotice(look(again, "04-no-notice"))) << "the notice came again";
        std::this_thread::sleep_for(1s);
    }
}

}  // namespace
}  // namespace zelvik::e2e
