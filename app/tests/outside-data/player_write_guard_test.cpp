// A player screen closed while a storage write of its start is under way: what follows the write
// must not run on the gone screen (it would record a failure through freed memory).
#include "scripted_player.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;

const char* kOrigin = "http://127.0.0.1:9";

class PlayerWriteGuardTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({QString::fromLatin1(kOrigin)}));
    }

    // Holds the playback box's file so that the screen's next write waits on it.
    void holdPlaybackBox() {
        ASSERT_EQ(sqlite3_open(boxPath(kPlaybackBoxName).toStdString().c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void releasePlaybackBox() {
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        holder = nullptr;
    }

    std::shared_ptr<ScriptedEnvironment> env;
    sqlite3* holder = nullptr;
};

TEST_F(PlayerWriteGuardTest, AScreenClosedDuringAWriteOfItsStartRunsNothingAfterIt) {
    const struct {
        const char* name;
        const char* source;
        bool loaderFails;  // else the stream loads and the player fails to open it
    } cases[] = {{"while trying the sources in order", "a", true}, {"while handling a failed start", "b", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A remembered source for this film: its failure clears it, a write that waits.
        run(storage->setPreferredStreamSource("movie:42:0", c.source));
        if (!c.loaderFails) env->initFailures = {"cannot open"};
        TvPlayerParams params;
        params.title = "Film";
        params.mediaType = "movie";
        params.item = item(42, "movie", "Film");
        params.tmdbId = 42;
        params.sources = {scriptedSource(c.source, std::string(kOrigin) + "/a.mp4",
                                         c.loaderFails ? std::optional<std::string>("boom") : std::nullopt)};

        holdPlaybackBox();
        auto state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
        state->setUp();
        state->surroundingsAvailable();
        spin(milliseconds(200));
        state.reset();  // Back
        releasePlaybackBox();
        spin(milliseconds(300));
        EXPECT_EQ(storage->streamSourceFailures(c.source), 0);
        EXPECT_FALSE(storage->getPreferredStreamSource("movie:42:0"));  // the write itself went through
    }
}

}  // namespace
}  // namespace zelvik::app::testing
