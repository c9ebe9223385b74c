// The program updates itself: the test copy lives in a bundle and runs App pinned to the tests'
// update key, the feed offers a newer version signed with that key, and the journey goes from
// the silent check through the dialog's download to the swap and the new program's start; a
// package that is not the signed one ends in the dialog's error with the old program untouched.
#include "journey.hpp"

#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/update_feed.hpp"

#include <sqlite3.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace zelvik::e2e {
namespace {
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class UpdateJourney : public Journey {
protected:
    fs::path bundle;

    UpdateJourney() {
        // The copy as an installed bundle: the program and its engine in bin/, the QML modules
        // beside that folder, where the program looks for them.
        bundle = copy.root / "ZelvikTV.app";
        fs::create_directories(bundle);
        fs::rename(copy.root / "bin", bundle / "bin");
        fs::rename(copy.root / "qml", bundle / "qml");
        copy.program = bundle / "bin" / copy.program.filename();
        // App pinned to the tests' key in place of the shipped one (the loader looks here first).
        copy.environment["LD_LIBRARY_PATH"] = fs::path(ZELVIK_E2E_TEST_KEY_APP).parent_path().string();
        world.update_feed().use_key(ZELVIK_E2E_TEST_UPDATE_KEY);
        // The first start's theme offer is past, so the home is on top when the check answers.
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((copy.data_dir / "rovella_settings.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO entries(k, v) VALUES('has_seen_theme_picker_prompt', 'true')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // A package holding the new bundle: a program that notes its start beside the copy, the new
    // version's mark and 3 MiB of filler, so that the download takes some 15 s: long enough
    // to see the progress bar fill on a loaded machine, where each look at the window takes seconds.
    std::string package() {
        const fs::path tree = root / "package";
        fs::create_directories(tree / "ZelvikTV.app" / "bin");
        std::ofstream(tree / "ZelvikTV.app" / "bin" / "ZelvikTV")
            << "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$(dirname \"$0\")/../../new-program-started\"\n";
        fs::permissions(tree / "ZelvikTV.app" / "bin" / "ZelvikTV", fs::perms::owner_all | fs::perms::group_read |
                                                                         fs::perms::group_exec);
        std::ofstream(tree / "ZelvikTV.app" / "VERSION") << "99.0.0\n";
        std::mt19937 random(7);
        std::string filler(3 << 20, '\0');
        for (char& c : filler) c = static_cast<char>(random());
        std::ofstream(tree / "ZelvikTV.app" / "filler.bin", std::ios::binary) << filler;
        const CommandResult packed = runCommand({"bsdtar", "-cf", (root / "pkg.tar").string(), "-C", tree.string(), "ZelvikTV.app"});
        EXPECT_EQ(packed.status, 0) << packed.output;
        return readFile(root / "pkg.tar");
    }

    // Offers version 99.0.0 whose entry names `digest`, served as `bytes` slowly enough to watch.
    void offer(std::string bytes, const std::string& digest) {
        const std::size_t size = bytes.size();
        const std::string url = world.update_feed().serve_package("ZelvikTV-99.tar", std::move(bytes), 16 * 1024, 80ms);
        world.update_feed().set_manifest(R"({"version":"99.0.0","buildNumber":1,"changelog":"A newer ZelvikTV.","platforms":{"linux":{"url":")" +
                                         url + R"(","sha256":")" + digest + R"(","size":)" + std::to_string(size) +
                                         R"(,"filename":"ZelvikTV-99.tar"}}})");
    }

    std::size_t requestsFor(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : world.update_feed().origin().requests()) n += r.path == path;
        return n;
    }

    // Waits for the silent check's signed answer, then for the dialog it opens with the focus on
    // "Update Now" (its white focus ring: some white columns about the button's left edge).
    void openDialog(ProgramSession& app) {
        ASSERT_TRUE(app.waitForWindow());
        ASSERT_TRUE(waitUntil([&] { return requestsFor("/version.json.sig") > 0; }, kStartUp)) << "no update check";
        ASSERT_TRUE(waitToSee(app, "01-update-dialog",
                              [](const Picture& p) { return p.shareUnlike(0xFFFFFF, 738, 470, 14, 20, 60) < 0.9; }))
            << "no update dialog with the focus on its main button";
    }
};

TEST_F(UpdateJourney, CheckDialogDownloadInstallAndTheNewProgramStarts) {
    const std::string bytes = package();
    offer(bytes, testkit::sha256_hex(bytes));
    ProgramSession app(copy);
    openDialog(app);
    app.press("Return");  // "Update Now" has the focus
    ASSERT_TRUE(waitUntil([&] { return requestsFor("/packages/ZelvikTV-99.tar") > 0; })) << "no download";
    // The dialog's progress bar (across the centred dialog, below the changelog) fills in the
    // accent as the package arrives.
    auto filled = [](const Picture& p) { return 1.0 - p.shareUnlike(kAccent, 378, 462, 524, 10, 40); };
    double early = 0;
    EXPECT_TRUE(waitToSee(app, "02-downloading", [&](const Picture& p) {
        early = filled(p);
        return early > 0.05 && early < 0.6;
    }));
    EXPECT_TRUE(waitToSee(app, "03-downloading-further", [&](const Picture& p) { return filled(p) > early + 0.1; }));

    // The program quits for the swap; the script starts the new one from the same place.
    EXPECT_EQ(app.waitForExit(120s), 0);
    const fs::path started = copy.root / "new-program-started";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(started); }, kStartUp)) << "the new program did not start";
    EXPECT_EQ(fs::canonical(readFile(started).substr(0, readFile(started).find('\n'))),
              fs::canonical(bundle / "bin" / "ZelvikTV"));
    EXPECT_EQ(readFile(bundle / "VERSION"), "99.0.0\n");
    EXPECT_FALSE(fs::exists(bundle / "qml"));  // the bundle is the package's, whole
    for (const char* leftover : {"ZelvikTV.app.bak", "ZelvikTV.app.new"}) EXPECT_FALSE(fs::exists(copy.root / leftover));
}

TEST_F(UpdateJourney, ATamperedPackageEndsInTheDialogsErrorAndTheOldProgramStays) {
    std::string bytes = package();
    const std::string digest = testkit::sha256_hex(bytes);
    bytes[bytes.size() / 2] ^= 0x01;
    offer(bytes, digest);
    const std::string program = readFile(copy.program);
    ProgramSession app(copy);
    openDialog(app);
    app.press("Return");
    ASSERT_TRUE(waitUntil([&] { return app.output().find("SHA-256 mismatch") != std::string::npos; }, 120s))
        << app.output();
    std::this_thread::sleep_for(1s);
    look(app, "02-checksum-error");
    EXPECT_TRUE(app.running());
    EXPECT_EQ(readFile(copy.program), program);
    EXPECT_FALSE(fs::exists(bundle / "VERSION"));
    EXPECT_FALSE(fs::exists(copy.root / "new-program-started"));
}

}  // namespace
}  // namespace zelvik::e2e
