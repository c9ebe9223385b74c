// The application updater against the update feed's stand-in: versions, the signed manifest,
// downloads into the private folder, checksums, the installer and its swap script under bash.
#include "core/platform/file_digest.hpp"
#include "core/platform/update_installer.hpp"
#include "core/services/app_updater_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"

#include "account_fixture.hpp"
#include "zelvik/testkit/update_feed.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using zelvik::testkit::UpdateFeed;
namespace json = boost::json;

namespace {

// Version parts compare as numbers, so 1.10.0 is above 1.9.9. A leading v, a fourth part and a
// +build suffix do not count, missing parts are 0, and a pre-release such as 1.3-beta ranks below
// 1.3.0.
TEST(UpdaterVersionTest, CompareSemVerAndNewerVersions) {
    const std::tuple<const char*, const char*, int> compare[] = {
        {"1.10.0", "1.9.9", 1}, {"v1.2.0", "1.2.0", 0},  {"1.2.3.9", "1.2.3", 0}, {"1.2", "1.2.0", 0},
        {"1.2.3+7", "1.2.3", 0}, {"1.3-beta", "1.3.0", -1}, {"2", "1.99.99", 1},   {"", "0.0.0", 0},
    };
    for (const auto& [a, b, want] : compare) {
        EXPECT_EQ(compareSemVer(a, b), want) << a << " vs " << b;
        // Each pair is also compared the other way round, where the sign must flip.
        EXPECT_EQ(compareSemVer(b, a), -want) << b << " vs " << a;
    }
    // The running build and version come first, the offered ones after. With equal versions the
    // build decides, 7 over 5.
    EXPECT_TRUE(isNewerVersion(5, "1.2.0", 7, "v1.2.0"));
    EXPECT_FALSE(isNewerVersion(7, "1.2.3", 7, "1.2.3.9"));
    EXPECT_FALSE(isNewerVersion(9, "1.2.0", 7, "1.2.0"));
    // The version goes before the build: 1.10.0 is newer even though its build is 1 against 9.
    EXPECT_TRUE(isNewerVersion(9, "1.9.9", 1, "1.10.0"));
}

TEST(UpdaterVersionTest, FileNamesAndTheirGeneratedReplacements) {
    for (const char* ok : {"pkg.tar.gz", "ZelvikTV-1.2.zip", "a"}) EXPECT_TRUE(isValidUpdateFilename(ok)) << ok;
    // Two dots in a row are refused anywhere in the name, not only as a path step, and so are
    // separators of both kinds and line breaks.
    for (const char* bad : {"", ".", "..", ".hidden", "../x.zip", "a/b", "a\\b", "a..b", "a\nb", "a\rb"})
        EXPECT_FALSE(isValidUpdateFilename(bad)) << bad;
    // The length is given because a plain C string would end at the zero byte and test the valid
    // name "a".
    EXPECT_FALSE(isValidUpdateFilename(std::string_view("a\0b", 3)));
    // Only the last extension survives, so pkg.tar.gz gives .gz. It is dropped when it is empty,
    // too long, holds a character such as a hyphen, or when nothing stands before the dot. The 123
    // is the time passed in.
    const std::pair<const char*, const char*> fallback[] = {
        {"../x.zip", "update-linux-123.zip"},       {"", "update-linux-123"},
        {"dir\\pkg.tar.gz", "update-linux-123.gz"}, {".zip", "update-linux-123"},
        {"x.", "update-linux-123"},                 {"x.verylongext1", "update-linux-123"},
        {"x.t-z", "update-linux-123"},
    };
    for (const auto& [name, want] : fallback) EXPECT_EQ(safeFallbackFilename(name, 123), want) << name;
}

TEST(UpdaterRecordsTest, ManifestReadingAndPlatformEntryForm) {
    // A platform entry that is not an object is skipped, and a missing version reads as 0.0.0. The
    // fraction of build 7.9 is cut off, not rounded.
    const auto m = UpdateManifest::fromJson(json::parse(R"({"buildNumber":7.9,"platforms":{"linux":{"url":"u","size":3},
        "macos":"not an object"},"publishedAt":"x","tag":"t"})").as_object());
    EXPECT_EQ(m.version, "0.0.0");
    EXPECT_EQ(m.buildNumber, 7);
    EXPECT_EQ(m.platforms.size(), 1u);
    // An empty checksum and file name are still written, while the dmg and zip addresses appear
    // only when they are set.
    EXPECT_EQ(json::serialize(m.platforms.at("linux").toJson()), R"({"url":"u","sha256":"","size":3,"filename":""})");
    UpdatePlatformInfo full{"u", "s", 1, "f", "d", "z"};
    EXPECT_EQ(json::serialize(full.toJson()), R"({"url":"u","sha256":"s","size":1,"filename":"f","dmgUrl":"d","zipUrl":"z"})");
    // A missing version has a default, but one of the wrong type is an error.
    EXPECT_THROW(UpdateManifest::fromJson(json::parse(R"({"version":3})").as_object()), std::invalid_argument);
}

// A bundle folder "<name>.app" holding an executable shell program that writes `marker`.
void makeBundle(const QString& at, const QString& program, const QString& marker, const QString& content) {
    // Creating lib also creates the bundle folder above it, so the program file can be opened
    // next.
    ASSERT_TRUE(QDir().mkpath(at + "/lib"));
    QFile p(at + "/" + program);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    // Each start appends one line beginning with the bundle's content word, so the marker tells
    // which copy was started.
    p.write(QString("#!/bin/sh\necho \"%1 $(date +%s%N)\" >> '%2'\n").arg(content, marker).toUtf8());
    p.close();
    p.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile data(at + "/lib/data.txt");
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(content.toUtf8());
}

// A file that cannot be opened reads as empty, so a comparison with the expected text fails
// without a separate check for the file.
QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Packs `folder`'s entries into a gzip tar with bsdtar.
std::string pack(const QString& folder) {
    // The archive goes away with this folder on return, so its bytes are handed back in memory.
    QTemporaryDir out;
    const QString archive = out.path() + "/pkg.tar.gz";
    QProcess tar;
    // With -C and "." the entries are stored relative to the folder, which puts the bundle at the
    // top of the archive.
    tar.start("bsdtar", {"-czf", archive, "-C", folder, "."});
    EXPECT_TRUE(tar.waitForFinished(20000) && tar.exitCode() == 0) << tar.readAllStandardError().toStdString();
    QFile f(archive);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

// One program start that the installer asked for. The fixture records it instead of running
// anything.
struct Detached {
    QString program;
    QStringList arguments;
};

// Runs the real updater against a local feed, with the process-related calls replaced by
// recorders. Tests publish a manifest or package on the feed, build an updater with service(), and
// afterwards read started, quitStatus and the log to see what an installation would have done.
class UpdaterTest : public StorageTest {
protected:
    UpdateFeed feed;
    std::unique_ptr<SettingsNotifier> notifier;
    std::vector<Detached> started;
    std::optional<int> quitStatus;
    // The path the program believes it runs from. The hook reads it when called, so a test may
    // change it after building the updater. Whether it lies inside a .app folder decides how an
    // update is installed.
    QString executable = "/opt/ZelvikTV.app/bin/ZelvikTV";
    LogCatcher log;

    void SetUp() override {
        open();
        notifier = std::make_unique<SettingsNotifier>(*storage);
    }
    void TearDown() override {
        // The work folder is reached through a free function and not owned by an updater object,
        // so it is removed here to keep one test's files from the next.
        removeUpdateWorkDirectory();
        // The notifier was built on *storage and has to go first.
        notifier.reset();
        storage.reset();
    }
    AppUpdaterService service(QString running = "1.2.0", QString build = "5") {
        AppUpdaterConfig config;
        config.manifestUrl = QString::fromStdString(feed.manifest_url());
        config.publicKey = QByteArray::fromStdString(feed.public_key());
        config.runningVersion = running;
        config.runningBuildNumber = build;
        // The fixed clock makes generated file names predictable, as in update-linux-123.gz.
        config.clock = [] { return 123; };
        // In order, the hooks give the executable's path and the process id, start a program and
        // quit. The last two only record, so the test process neither launches anything nor ends
        // itself. They hold this, so the updater must not outlive the fixture.
        config.installerHooks = {[this] { return executable; }, [] { return qint64(999999); },
                                 [this](const QString& p, const QStringList& a) {
                                     started.push_back({p, a});
                                     return true;
                                 },
                                 [this](int status) { quitStatus = status; }};
        return AppUpdaterService(std::move(config), notifier->settings(), notifier.get());
    }
    // The build number is 5, the same as the default running build, so in these tests the version
    // alone decides what is newer.
    std::string manifest(const std::string& version, const std::string& linuxEntry) {
        return R"({"version":")" + version + R"(","buildNumber":5,"changelog":"Fixes","platforms":{)" + linuxEntry + "}}";
    }
};

TEST_F(UpdaterTest, CheckReadsOnlyASignedManifest) {
    feed.set_manifest(manifest("1.3.0", R"("linux":{"url":"https://x/p.tar.gz","sha256":"ab","size":1,"filename":"p.tar.gz"})"));
    UpdateCheckResult result = run(service().checkForUpdate());
    ASSERT_EQ(result.status, UpdateCheckStatus::updateAvailable) << result.error.value_or("");
    EXPECT_EQ(result.manifest->changelog, "Fixes");
    // A cached manifest could hide a new release, so the request has to ask for a fresh one.
    EXPECT_EQ(feed.origin().requests("/version.json").at(0).header("Cache-Control"), "no-cache");

    // Position 13 of this text is the first dot of the version. Changing it to 4 turns 1.3.0 into
    // 143.0, which is still valid JSON and a higher version, so only the signature can give the
    // change away.
    const std::string good = manifest("1.3.0", R"("linux":{"url":"https://x/p"})");
    struct Case {
        const char* name;
        std::function<void()> serve;
    } refused[] = {
        {"a byte changed after signing", [&] { feed.set_manifest(good); std::string bad = good; bad[13] = '4'; feed.serve_manifest_bytes(bad); }},
        {"no signature", [&] { feed.set_manifest(good); feed.remove_signature(); }},
        {"a signature that is not base64", [&] { feed.set_manifest(good); feed.serve_signature("***"); }},
        {"another key's signature", [&] { UpdateFeed other; feed.set_manifest(good); feed.serve_signature(other.sign(good)); }},
    };
    for (const auto& c : refused) {
        c.serve();
        result = run(service().checkForUpdate());
        EXPECT_EQ(result.status, UpdateCheckStatus::error) << c.name;
        // A refused manifest is not handed out at all, so a caller cannot use it by overlooking
        // the status.
        EXPECT_FALSE(result.manifest) << c.name;
    }
    // Without a pinned key nothing counts.
    feed.set_manifest(good);
    AppUpdaterConfig unpinned;
    // No public key is set here. The feed's manifest is the good one, so the missing key alone
    // causes the error.
    unpinned.manifestUrl = QString::fromStdString(feed.manifest_url());
    unpinned.runningVersion = "1.0.0";
    EXPECT_EQ(run(AppUpdaterService(unpinned, {}, nullptr).checkForUpdate()).status, UpdateCheckStatus::error);
}

TEST_F(UpdaterTest, CheckOutcomes) {
    // Each case pairs a manifest with the running version and a stored skip. A newer version
    // without a usable address counts as up to date, since there is nothing to download. Forcing
    // the check overrules the skip, and an object wrapped once more as a JSON string is still
    // read.
    struct Case {
        const char* name;
        std::string manifest;
        QString running;
        bool force;
        std::optional<std::string> skipped;
        UpdateCheckStatus status;
    } cases[] = {
        {"same version and build", manifest("1.2.0", R"("linux":{"url":"https://x/p"})"), "1.2.0", false, {}, UpdateCheckStatus::upToDate},
        {"older", manifest("1.1.9", R"("linux":{"url":"https://x/p"})"), "1.2.0", false, {}, UpdateCheckStatus::upToDate},
        {"skipped", manifest("1.3.0", R"("linux":{"url":"https://x/p"})"), "1.2.0", false, "1.3.0", UpdateCheckStatus::skipped},
        {"skipped but forced", manifest("1.3.0", R"("linux":{"url":"https://x/p"})"), "1.2.0", true, "1.3.0", UpdateCheckStatus::updateAvailable},
        {"no entry for this platform", manifest("1.3.0", R"("macos":{"url":"https://x/p"})"), "1.2.0", false, {}, UpdateCheckStatus::upToDate},
        {"blank address", manifest("1.3.0", R"("linux":{"url":"  "})"), "1.2.0", false, {}, UpdateCheckStatus::upToDate},
        {"a JSON text holding the object", json::serialize(json::string(manifest("1.3.0", R"("linux":{"url":"https://x/p"})"))), "1.2.0", false, {}, UpdateCheckStatus::updateAvailable},
        {"not an object", "[1]", "1.2.0", false, {}, UpdateCheckStatus::error},
        {"not JSON", "<html>", "1.2.0", false, {}, UpdateCheckStatus::error},
    };
    for (const auto& c : cases) {
        feed.set_manifest(c.manifest);
        // Written for every case, also when empty, so that a skip from the case before does not
        // carry over.
        run(notifier->setSkippedUpdateVersion(c.skipped));
        // A new updater is built each time so that it starts from the settings just stored.
        const auto result = run(service(c.running).checkForUpdate(c.force));
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.error.value_or("");
    }
    // The log has gathered the lines of all the cases, so both messages can be looked for after
    // the loop.
    EXPECT_TRUE(log.contains("[AppUpdater] Newer version 1.3.0 is available but manifest has no download URL for platform \"linux\"."));
    EXPECT_TRUE(log.contains("Invalid version manifest response format"));
    // Skipping stores the setting.
    run(service().skipVersion("9.9.9"));
    EXPECT_EQ(storage->getSettings().skippedUpdateVersion, "9.9.9");
}

TEST_F(UpdaterTest, DownloadGoesToThePrivateFolderWithProgressAndChecksum) {
    const std::string bytes(300'000, 'z');
    const std::string url = feed.serve_package("pkg.tar.gz", bytes, 64 * 1024, std::chrono::milliseconds(5));
    std::vector<double> fractions;
    AppUpdaterService updater = service();
    // The entry gives size 0 and no checksum, and the download still succeeds: the checksum is a
    // separate step that the caller runs afterwards.
    const QString file = run(updater.downloadUpdate(nullptr, [&](std::int64_t, std::int64_t total, double f) {
        // The total matches the real length although the entry says 0, so it is not taken from the
        // entry.
        EXPECT_EQ(total, 300'000);
        fractions.push_back(f);
    }, {url, "", 0, "pkg.tar.gz"}));
    EXPECT_EQ(QFileInfo(file).fileName(), "pkg.tar.gz");
    EXPECT_EQ(QFileInfo(file).size(), 300'000);
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // One private folder with a name nobody can guess.
    const QString folder = QFileInfo(file).path();
    EXPECT_EQ(folder, updateWorkDirectory());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask leaves the permission bits alone. 0700 lets only the owner list, read or write the
    // folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("revoduzozede-update-"));
    // The row of X is a pattern; finding it unchanged would mean that no random name had been
    // filled in.
    EXPECT_NE(QFileInfo(folder).fileName(), "revoduzozede-update-XXXXXX");

    const std::string digest = zelvik::testkit::sha256_hex(bytes);
    // Spaces, line breaks and letter case around the digest do not matter, so a checksum pasted
    // from another tool still matches.
    EXPECT_TRUE(run(updater.verifyChecksum(file, " " + QString::fromStdString(digest).toUpper().toStdString() + "\n")));
    // A blank checksum is a failed check, not a reason to skip checking.
    EXPECT_FALSE(run(updater.verifyChecksum(file, "  ")));
    EXPECT_FALSE(run(updater.verifyChecksum(file, std::string(64, '0'))));
    EXPECT_TRUE(log.contains("SHA-256 mismatch! Expected: " + std::string(64, '0') + ", got: " + digest));

    // An unsafe name is replaced; the address must be https or the feed's own.
    const QString renamed = run(updater.downloadUpdate(nullptr, {}, {url, "", 0, "../x.tar.gz"}));
    EXPECT_EQ(QFileInfo(renamed).fileName(), "update-linux-123.gz");
    EXPECT_EQ(QFileInfo(renamed).path(), folder);
    zelvik::testkit::FakeOrigin elsewhere;
    elsewhere.route("/p", zelvik::testkit::Reply::text("x"));
    // Same host as the feed but another port, and plain http, so it counts as neither of the two
    // allowed kinds of address.
    const std::string plain = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/p";
    EXPECT_THROW(run(updater.downloadUpdate(nullptr, {}, {plain, "", 0, "p"})), std::runtime_error);
    // The address is refused before anything is sent, not after a reply has come.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(UpdaterTest, ACancelledDownloadLeavesNoFile) {
    // One MiB sent slowly leaves plenty still to come when the cancel arrives.
    const std::string url = feed.serve_package("slow.tar.gz", std::string(1 << 20, 'y'), 16 * 1024, std::chrono::milliseconds(20));
    auto cancel = CancelToken::create();
    AppUpdaterService updater = service();
    bool cancelled = false;
    try {
        // The cancel comes from inside the progress callback, once more than 32 KiB have arrived,
        // so a partly written file exists at that moment.
        run(updater.downloadUpdate(cancel, [&](std::int64_t received, std::int64_t, double) {
            if (received > 32 * 1024) cancel->cancel("user closed the dialog");
        }, {url, "", 0, "slow.tar.gz"}));
    } catch (const ApiException& e) {
        // Only the cancel kind counts. A network error would leave the flag false and fail the
        // test.
        cancelled = e.kind() == ApiErrorKind::cancel;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(QFile::exists(updateWorkDirectory() + "/slow.tar.gz"));
}

TEST(FileDigestTest, MatchesSha256sum) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/f";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The odd 17 bytes make the last read a short one, so a digest that took in a whole buffer at
    // the end would differ.
    f.write(QByteArray(3 * 1024 * 1024 + 17, 'q'));
    // Closing writes out what is still buffered; sha256sum reads the file from another process.
    f.close();
    QProcess sum;
    sum.start("sha256sum", {path});
    ASSERT_TRUE(sum.waitForFinished());
    // The tool prints 64 hex digits and then the file name, which is cut off.
    EXPECT_EQ(sha256FileHex(path), sum.readAllStandardOutput().left(64).toStdString());
    EXPECT_EQ(run(sha256FileHexAsync(path)), sha256FileHex(path));
    // The missing file is noticed inside the asynchronous work, and the error must still reach
    // whoever waits for the task.
    EXPECT_THROW(run(sha256FileHexAsync(dir.path() + "/missing")), FileDigestError);
}

// Goes the whole way a release takes: a key made with openssl, the signing script from the source
// tree, and the updater as the judge. It fails if script and updater ever disagree on the
// signature's form.
TEST(SignUpdateManifestScriptTest, ItsSignaturesAreAccepted) {
    QTemporaryDir dir;
    QProcess gen;
    gen.start("openssl", {"genpkey", "-algorithm", "ed25519", "-out", dir.path() + "/k.pem"});
    ASSERT_TRUE(gen.waitForFinished() && gen.exitCode() == 0);
    QProcess pub;
    pub.start("openssl", {"pkey", "-in", dir.path() + "/k.pem", "-pubout", "-outform", "DER"});
    ASSERT_TRUE(pub.waitForFinished());
    // An ed25519 public key in DER form ends with its 32 raw bytes. The updater takes those alone,
    // without the header in front.
    const QByteArray key = pub.readAllStandardOutput().right(32);
    const QByteArray manifest = R"({"version":"2.0.0","platforms":{"linux":{"url":"https://x/p"}}})";
    QFile m(dir.path() + "/version.json");
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.write(manifest);
    m.close();
    QProcess sign;
    sign.start("bash", {ZELVIK_SOURCE_DIR "/scripts/sign-update-manifest.sh", dir.path() + "/k.pem", m.fileName()});
    ASSERT_TRUE(sign.waitForFinished() && sign.exitCode() == 0) << sign.readAllStandardError().toStdString();

    zelvik::testkit::FakeOrigin origin;
    // The served text must be exactly the bytes that were signed, so both come from the same
    // variable.
    origin.route("/version.json", zelvik::testkit::Reply::text(manifest.toStdString()));
    // The script leaves its signature beside the manifest as version.json.sig, and the updater
    // asks for it under the same added ending.
    origin.route("/version.json.sig", zelvik::testkit::Reply::text(readAll(m.fileName() + ".sig").toStdString()));
    AppUpdaterConfig config;
    config.manifestUrl = QString("http://127.0.0.1:%1/version.json").arg(origin.port());
    config.publicKey = key;
    config.runningVersion = "1.0.0";
    EXPECT_EQ(run(AppUpdaterService(config, {}, nullptr).checkForUpdate()).status, UpdateCheckStatus::updateAvailable);
}

// Sets the modification time of `path` (not through a link) to `age` ago.
void age(const QString& path, std::chrono::seconds age) {
    const timespec when{::time(nullptr) - static_cast<time_t>(age.count()), 0};
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

TEST(UpdateWorkFolderTest, FoldersLeftByEarlierRunsGoAtStartUpUnlessInUse) {
    QTemporaryDir temp;
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // The clean-up looks in the temporary folder. Pointing it at an empty one keeps real folders
    // out of reach and makes the final listing exact.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString base = temp.path() + "/revoduzozede-update-";
    const auto folder = [&](const QString& name, std::chrono::seconds folderAge, std::chrono::seconds fileAge) {
        ASSERT_TRUE(QDir().mkpath(base + name + "/extracted/ZelvikTV.app"));
        QFile file(base + name + "/pkg.tar.gz");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // Ages are set only once everything exists, because creating an entry renews the
        // modification time of its folder.
        age(file.fileName(), fileAge);
        age(base + name + "/extracted", folderAge);
        age(base + name, folderAge);
    };
    // Seven hours is past the six-hour limit passed to the clean-up below, one minute is well
    // within it.
    const std::chrono::seconds old = std::chrono::hours(7), recent = std::chrono::minutes(1);
    folder("old", old, old);
    folder("downloading", old, recent);  // a file still being written
    folder("recent", recent, recent);
    folder("running", old, old);  // a development run started from it
    folder("target", old, old);     // reached only through a link
    // The old folder moves to a name without the prefix, and a link with the prefix points to it.
    // Age alone would condemn it, so the link and the files behind it survive only if links are
    // left alone.
    ASSERT_TRUE(QFile::rename(base + "target", temp.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::link(temp.path() + "/elsewhere", base + "link"));

    // The first argument is the path of the running program. It lies inside the "running" folder,
    // which is kept for that reason despite its age.
    removeStaleUpdateWorkDirectories(base + "running/extracted/ZelvikTV.app/ZelvikTV", std::chrono::hours(6));
    const QStringList left = QDir(temp.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Of the five folders only "old" is gone: it is past the limit, holds no recent file, is no
    // link and does not contain the running program.
    EXPECT_EQ(left.join(' ').toStdString(),
              "elsewhere revoduzozede-update-downloading revoduzozede-update-link revoduzozede-update-recent "
              "revoduzozede-update-running");
    EXPECT_TRUE(QFileInfo::exists(temp.path() + "/elsewhere/pkg.tar.gz"));
    // A null value means the variable was not set before, which differs from an empty one, so it
    // is removed again instead of being set to nothing.
    if (savedTemp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", savedTemp);
}

// The fixed swap script, run by bash on fake bundles.
class SwapScriptTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // This path and the marker's are built from dir, so dir must stay declared before them.
    QString script = dir.path() + "/swap.sh";
    QString marker = dir.path() + "/started.log";

    void SetUp() override {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script under test is the very text the installer writes out. The file is closed, and
        // so flushed, at the end of SetUp, before bash reads it.
        f.write(UpdateInstaller::swapScript());
    }
    // The arguments are, in order, the process to wait for, the installed bundle, the new bundle,
    // the work folder and the program's path inside the bundle. They go to bash as separate
    // arguments, with no shell in between to split or expand them.
    int runScript(const QStringList& args, QString* error = nullptr, int timeoutMs = 40000) {
        QProcess bash;
        bash.start("/bin/bash", QStringList{script} + args);
        EXPECT_TRUE(bash.waitForFinished(timeoutMs));
        if (error) *error = QString::fromUtf8(bash.readAllStandardError());
        return bash.exitCode();
    }
    // Gives the script a process that is not running, so that its wait ends at once. QProcess
    // reports 0 after its program has ended, and 999999 is used then.
    static qint64 deadPid() {
        QProcess p;
        p.start("true", {});
        p.waitForFinished();
        return p.processId() ? p.processId() : 999999;
    }
    // The installed bundle, the new one and the work folder under `base`.
    struct Layout {
        QString target, fresh, work;
    };
    Layout layout(const QString& base) {
        // The new bundle lies inside the work folder, just as after a real extraction, so the
        // script may remove that folder only once the copy is done.
        Layout l{base + "/ZelvikTV.app", base + "/work/extracted/ZelvikTV.app", base + "/work"};
        makeBundle(l.target, "ZelvikTV", marker, "old");
        makeBundle(l.fresh, "ZelvikTV", marker, "new");
        return l;
    }
};

TEST_F(SwapScriptTest, IsShellcheckClean) {
    QProcess check;
    check.start("shellcheck", {"-s", "bash", script});
    ASSERT_TRUE(check.waitForFinished(20000)) << "shellcheck is missing";
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

TEST_F(SwapScriptTest, SwapsRelaunchesAndCleansUpWhateverThePathsHold) {
    // The second path holds a space, quotes, two command substitutions and a line break. If the
    // script ever let the shell evaluate a path, a file named pwned or pwned2 would appear.
    for (const QString& base : {dir.path() + "/plain", dir.path() + "/with space 'quote' $(touch pwned) `touch pwned2`\nline"}) {
        // Without this, the line written in the first round would satisfy the wait for the
        // relaunch in the second.
        QFile::remove(marker);
        const Layout l = layout(base);
        ASSERT_EQ(runScript({QString::number(deadPid()), l.target, l.fresh, l.work, "ZelvikTV"}), 0) << base.toStdString();
        EXPECT_EQ(readAll(l.target + "/lib/data.txt"), "new");
        EXPECT_FALSE(QFileInfo::exists(l.target + ".bak"));
        EXPECT_FALSE(QFileInfo::exists(l.work));
        // The relaunched program runs on its own and may write after the script has ended, so the
        // marker is waited for.
        ASSERT_TRUE(waitUntil([&] { return readAll(marker).startsWith("new "); })) << readAll(marker).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/pwned"));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/pwned2"));
}

TEST_F(SwapScriptTest, AFailedCopyRestoresTheInstalledBundle) {
    const Layout l = layout(dir.path() + "/a");
    QString error;
    // The new bundle's path does not exist, so the copy fails when the installed one has already
    // been set aside.
    EXPECT_EQ(runScript({QString::number(deadPid()), l.target, l.fresh + "-missing", l.work, "ZelvikTV"}, &error), 1);
    EXPECT_TRUE(error.contains("previous one was kept")) << error.toStdString();
    EXPECT_EQ(readAll(l.target + "/lib/data.txt"), "old");
    EXPECT_FALSE(QFileInfo::exists(l.target + ".bak"));
    // No marker means that neither copy was started after the failure.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// cp -R into a left-over backup nests the bundle inside it; a restore would then bring back
// whatever the old backup held.
TEST_F(SwapScriptTest, AStaleBackupIsRemovedFirst) {
    const Layout l = layout(dir.path() + "/b");
    makeBundle(l.target + ".bak", "ZelvikTV", marker, "stale");
    EXPECT_EQ(runScript({QString::number(deadPid()), l.target, l.fresh + "-missing", l.work, "ZelvikTV"}), 1);
    EXPECT_EQ(readAll(l.target + "/lib/data.txt"), "old");
    // A nested bundle would be the sign that the restore used a backup copied into the old one.
    EXPECT_FALSE(QFileInfo::exists(l.target + "/ZelvikTV.app"));
}

// The relaunch must not reach the quitting copy: the script waits for it to end.
TEST_F(SwapScriptTest, WaitsForTheRunningProgramToQuit) {
    const Layout l = layout(dir.path() + "/c");
    QProcess running;
    // The program quits only when told to, after the check: the check never races its end.
    running.start("sleep", {"600"});
    ASSERT_TRUE(running.waitForStarted());
    const qint64 pid = running.processId();
    QProcess bash;
    bash.start("/bin/bash", {script, QString::number(pid), l.target, l.fresh, l.work, "ZelvikTV"});
    // Long enough for a script that did not wait to have finished the swap, which the next check
    // would notice.
    QThread::msleep(800);
    EXPECT_EQ(readAll(l.target + "/lib/data.txt"), "old");  // still waiting
    running.terminate();
    // This also collects the ended child. Until that happens its process id would still exist, and
    // the script could go on waiting.
    ASSERT_TRUE(running.waitForFinished(30000));
    ASSERT_TRUE(bash.waitForFinished(30000));
    EXPECT_EQ(bash.exitCode(), 0);
    EXPECT_EQ(readAll(l.target + "/lib/data.txt"), "new");
}

TEST_F(UpdaterTest, InstallUnpacksChecksAndHandsTheSwapToTheScript) {
    QTemporaryDir tree;
    // The program sits under bin, at the same place inside the bundle as the running executable
    // set below.
    makeBundle(tree.path() + "/ZelvikTV.app/bin", "ZelvikTV", tree.path() + "/marker", "new");
    const std::string package = pack(tree.path());
    const std::string digest = zelvik::testkit::sha256_hex(package);
    const std::string url = feed.serve_package("pkg.tar.gz", package);
    AppUpdaterService updater = service();
    const UpdatePlatformInfo entry{url, digest, static_cast<std::int64_t>(package.size()), "pkg.tar.gz"};
    const QString file = run(updater.downloadUpdate(nullptr, {}, entry));
    ASSERT_TRUE(run(updater.verifyChecksum(file, entry.sha256)));

    // Inside an installed bundle: the script takes over and the program quits.
    executable = "/opt/Zelvik TV.app/bin/ZelvikTV";
    run(updater.installUpdate(file, entry));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "/bin/bash");
    const QString work = updateWorkDirectory();
    // The executable's path is split at the .app folder: the front part is the bundle to replace,
    // and the rest, bin/ZelvikTV, is the program to relaunch. The 999999 is the process id from
    // the fixture's hook.
    EXPECT_EQ(started[0].arguments,
              (QStringList{work + "/swap.sh", "999999", "/opt/Zelvik TV.app", work + "/extracted/ZelvikTV.app", work, "bin/ZelvikTV"}));
    EXPECT_EQ(readAll(work + "/swap.sh").toUtf8(), UpdateInstaller::swapScript());
    // The script will be run by bash, so it stays private to the owner, like the folder it lies
    // in.
    EXPECT_EQ(QFileInfo(work + "/swap.sh").permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(quitStatus, 0);

    // Outside a bundle the new program is looked for at the bundle's top, where this one is not.
    started.clear();
    // Both recorders are cleared, so that the checks below speak only of the second installation.
    quitStatus.reset();
    executable = "/home/dev/build/host/ZelvikTV";
    // The extracted bundle has its program in bin, not at the top, so there is nothing to start
    // and the call must fail without quitting.
    EXPECT_THROW(run(updater.installUpdate(file, entry)), UpdateInstallError);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(quitStatus);
}

TEST_F(UpdaterTest, InstallRefusesWhatIsNotTheSignedPackageOrNoBundle) {
    QTemporaryDir tree;
    // The archive is sound and its checksum is right, but it holds no .app folder.
    ASSERT_TRUE(QDir().mkpath(tree.path() + "/NotABundle"));
    const std::string package = pack(tree.path());
    const std::string url = feed.serve_package("x.tar.gz", package);
    AppUpdaterService updater = service();
    UpdatePlatformInfo entry{url, zelvik::testkit::sha256_hex(package), 0, "x.tar.gz"};
    const QString file = run(updater.downloadUpdate(nullptr, {}, entry));
    try {
        run(updater.installUpdate(file, entry));
        // Reaching this line means that nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const UpdateInstallError& e) {
        EXPECT_STREQ(e.what(), "Extracted archive does not contain a valid .app bundle.");
    }
    // A byte changed after the check.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // One byte is overwritten in place and the length stays the same. The installer has to compute
    // the digest again, since a check made earlier says nothing about the file now.
    f.seek(10);
    f.write("!");
    f.close();
    try {
        run(updater.installUpdate(file, entry));
        ADD_FAILURE();
    } catch (const UpdateInstallError& e) {
        EXPECT_STREQ(e.what(), "Update package does not match its signed checksum.");
    }
    // Not an archive at all.
    const std::string junk = "not an archive";
    const QString junkFile = run(updater.downloadUpdate(nullptr, {}, {feed.serve_package("j", junk), "", 0, "j"}));
    try {
        // The digest given here is the junk's own, so the checksum step passes and the failure
        // comes from unpacking.
        run(updater.installUpdate(junkFile, {"", zelvik::testkit::sha256_hex(junk), 0, "j"}));
        ADD_FAILURE();
    } catch (const UpdateInstallError& e) {
        // Only the fixed beginning is compared; what follows it depends on the unpacking error.
        EXPECT_TRUE(std::string(e.what()).rfind("Failed to extract update package: ", 0) == 0) << e.what();
    }
    // None of the three refusals may start a program or make this one quit.
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(quitStatus);
}

TEST_F(UpdaterTest, ADevelopmentRunStartsTheExtractedProgram) {
    QTemporaryDir tree;
    // Here the program lies at the top of the bundle, where a run from outside a bundle looks for
    // it.
    makeBundle(tree.path() + "/ZelvikTV.app", "ZelvikTV", tree.path() + "/marker", "new");
    const std::string package = pack(tree.path());
    AppUpdaterService updater = service();
    const UpdatePlatformInfo entry{feed.serve_package("d.tar.gz", package), zelvik::testkit::sha256_hex(package), 0, "d.tar.gz"};
    const QString file = run(updater.downloadUpdate(nullptr, {}, entry));
    executable = "/home/dev/build/host/ZelvikTV";
    run(updater.installUpdate(file, entry));
    ASSERT_EQ(started.size(), 1u);
    // The extracted program is started directly, not through bash and the swap script, and the
    // running one is not told to quit: there is no installed bundle to replace.
    EXPECT_EQ(started[0].program, updateWorkDirectory() + "/extracted/ZelvikTV.app/ZelvikTV");
    EXPECT_FALSE(quitStatus);
    EXPECT_TRUE(log.contains("Not running inside a .app bundle (development mode)."));
}

}  // namespace
