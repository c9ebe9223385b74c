// The update dialog's sequence against the update feed's stand-in and the real updater:
// platform entry, progress texts, digest, installer, failures, retries, dismissal and skipping.
#include "core/api/api_client.hpp"
#include "core/platform/update_installer.hpp"
#include "core/services/app_updater_provider.hpp"
#include "core/services/app_updater_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/update/providers/update_dialog_model.hpp"

#include "storage_fixture.hpp"
#include "zelvik/testkit/update_feed.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using zelvik::testkit::UpdateFeed;

namespace {

// Runs the event loop until done() holds or ms have passed. The condition is tested before the
// clock, so one that is already true succeeds at once. Each round handles events for about 10 ms,
// which lets network replies and coroutines on this thread go on.
template <typename F>
bool waitUntil(F done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Awaits `task`, then sets `finished` (a free function: a coroutine lambda's captures would die
// with the temporary closure).
QCoro::Task<> markWhenDone(QCoro::Task<> task, bool& finished) {
    // The task is a by-value parameter and so lives in the coroutine frame; finished is a
    // reference, and the caller has to keep it alive until the end. If the task throws, the flag
    // stays false and the waiting test times out.
    co_await task;
    finished = true;
}

TEST(UpdateDialogTextsTest, FileSizesAndExceptionLeads) {
    // Units step by 1024 and stop at GB, so 2^50 bytes read 1048576.0 GB. The unit is chosen
    // before rounding: 1048575 bytes are just under 1024 KB, stay in KB and round up to 1024.0.
    // Zero and negative sizes both read 0 B.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {-5, "0 B"},          {0, "0 B"},           {1, "1.0 B"},          {1023, "1023.0 B"},
        {1024, "1.0 KB"},     {1536, "1.5 KB"},     {1048575, "1024.0 KB"}, {123456789, "117.7 MB"},
        {5000000000, "4.7 GB"}, {std::int64_t(1) << 50, "1048576.0 GB"},
    };
    for (const auto& [bytes, want] : sizes) EXPECT_EQ(formatFileSize(bytes), want) << bytes;

    // The lead is removed together with the blanks or tab after it, and only at the very start of
    // the text; elsewhere the word belongs to the message.
    const std::pair<const char*, const char*> leads[] = {
        {"Exception:   Failed to extract", "Failed to extract"},
        {"Exception:\tno bundle", "no bundle"},
        {"Exception:", ""},
        {"HTTP 404: Not Found", "HTTP 404: Not Found"},
        {"An Exception: inside stays", "An Exception: inside stays"},
    };
    for (const auto& [text, want] : leads) EXPECT_EQ(withoutExceptionLead(text), want) << text;
}

// A bundle "ZelvikTV.app" with the program at its top, packed as bsdtar reads it.
std::string bundlePackage() {
    QTemporaryDir tree;
    const QString bundle = tree.path() + "/ZelvikTV.app";
    EXPECT_TRUE(QDir().mkpath(bundle));
    QFile program(bundle + "/ZelvikTV");
    EXPECT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nexit 0\n");
    // Closing flushes the script to disk before tar reads it.
    program.close();
    // The archive carries the file mode, so the owner's execute bit set here is what the extracted
    // program gets.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The archive goes to a second directory; written inside the tree, it would be picked up by
    // its own packing.
    QTemporaryDir out;
    const QString archive = out.path() + "/pkg.tar.gz";
    QProcess tar;
    // With -C and "." the entries are relative to the tree, so the bundle lands directly in the
    // folder it is extracted to.
    tar.start("bsdtar", {"-czf", archive, "-C", tree.path(), "."});
    EXPECT_TRUE(tar.waitForFinished(20000) && tar.exitCode() == 0);
    QFile f(archive);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are returned by value, since both temporary directories vanish when the function
    // ends.
    return f.readAll().toStdString();
}

class UpdateDialogTest : public StorageTest {
protected:
    UpdateFeed feed;
    std::unique_ptr<SettingsNotifier> notifier;
    std::shared_ptr<AppUpdaterService> current;
    QStringList started;
    bool quit = false;
    std::unique_ptr<UpdateDialogModel> model;
    QStringList statuses;  // every status line the dialog showed, in order

    void SetUp() override {
        open();
        notifier = std::make_unique<SettingsNotifier>(*storage);
        model = std::make_unique<UpdateDialogModel>();
        // The model gets a function instead of a service, so each request builds an updater from
        // the settings as they are at that moment.
        model->setSource([this] { return updater(); });
        QObject::connect(model.get(), &UpdateDialogModel::stateChanged, [this] {
            // stateChanged also fires when the text is unchanged, so repeats in a row are dropped
            // and the list holds the sequence of distinct lines.
            if (statuses.isEmpty() || statuses.back() != model->statusText()) statuses << model->statusText();
        });
    }
    void TearDown() override {
        // The model goes first because its source function reaches through this fixture to the
        // notifier, and the notifier goes before the storage it was built on. The work directory
        // is removed once the model can no longer use it.
        model.reset();
        removeUpdateWorkDirectory();
        current.reset();
        notifier.reset();
        storage.reset();
    }
    // As the container does: a service over the current settings, made again after they change.
    std::shared_ptr<AppUpdaterService> updater() {
        AppUpdaterConfig config;
        // Address and public key come from the same feed object, so the updater checks a manifest
        // against the key of the feed that serves it.
        config.manifestUrl = QString::fromStdString(feed.manifest_url());
        config.publicKey = QByteArray::fromStdString(feed.public_key());
        config.runningVersion = "1.2.0";
        config.runningBuildNumber = "5";
        // A development run: the extracted program is started and this one goes on.
        config.installerHooks = {[] { return QStringLiteral("/home/dev/build/host/ZelvikTV"); },
                                 [] { return qint64(4242); },
                                 [this](const QString& program, const QStringList&) {
                                     // The start is recorded and reported as successful without
                                     // running anything, so tests can look at the path chosen. The
                                     // quit hook likewise only sets a flag, and the test process
                                     // goes on.
                                     started << program;
                                     return true;
                                 },
                                 [this](int) { quit = true; }};
        return std::make_shared<AppUpdaterService>(std::move(config), notifier->settings(), notifier.get());
    }
    // The manifest as the check hands it to QML.
    QVariantMap checked(const std::string& manifestJson) {
        feed.set_manifest(manifestJson);
        // Passing true asks as a user would, so a skipped version does not hide the manifest.
        const UpdateCheckResult result = run(updater()->checkForUpdate(true));
        EXPECT_TRUE(result.manifest) << result.error.value_or("");
        return AppUpdaterProvider::toVariant(result).value("manifest").toMap();
    }
    static std::string manifest(const std::string& platforms, const std::string& changelog = "Fixes") {
        // The JSON is joined as plain text: platforms has to be ready-made members without outer
        // braces, and a changelog with quotes or line breaks would break the document.
        return R"({"version":"1.3.0","buildNumber":9,"changelog":")" + changelog + R"(","platforms":{)" + platforms + "}}";
    }
    static std::string entry(const std::string& url, const std::string& sha, std::int64_t size) {
        return R"("linux":{"url":")" + url + R"(","sha256":")" + sha + R"(","size":)" + std::to_string(size) +
               R"(,"filename":"pkg.tar.gz"})";
    }
};

TEST_F(UpdateDialogTest, OfferShowsVersionSizeAndChangelog) {
    // The manifest offers macOS only, so on this platform there is no size to show, and the empty
    // changelog is replaced by a standard sentence.
    model->setManifest(checked(manifest(R"("macos":{"url":"https://x/p","size":10})", "")));
    EXPECT_EQ(model->version(), "1.3.0");
    EXPECT_EQ(model->sizeText(), "");  // no entry of this platform
    EXPECT_EQ(model->changelog(), "Performance improvements and bug fixes.");
    model->setManifest(checked(manifest(entry("https://x/p", "ab", 0))));
    // A size of 0 means unknown, and the line stays empty instead of reading 0 B.
    EXPECT_EQ(model->sizeText(), "");
    EXPECT_EQ(model->changelog(), "Fixes");
    model->setManifest(checked(manifest(entry("https://x/p", "ab", 1536))));
    EXPECT_EQ(model->sizeText(), "1.5 KB");
    model->setLocale("vi");
    // texts() returns the pattern with {size} still in it; sizeText() supplies the value
    // separately.
    EXPECT_EQ(model->texts().value("size").toString(), QString::fromUtf8("Kích thước: {size}"));
    EXPECT_FALSE(model->isUpdating());
    EXPECT_FALSE(model->hasError());
}

TEST_F(UpdateDialogTest, WithoutAPackageNothingIsDownloaded) {
    // Two ways to have no package: the platform is missing from the manifest, or its address
    // consists of blanks.
    for (const std::string& platforms : {std::string(R"("macos":{"url":"https://x/p"})"), entry("  ", "ab", 5)}) {
        model->setManifest(checked(manifest(platforms)));
        run(model->runUpdate());
        EXPECT_FALSE(model->isUpdating());
        EXPECT_EQ(model->errorText(), "No download package available for linux.");
        // The attempt count stays 0 because the run ends before it starts a download; the later
        // failure test shows that a started one counts.
        EXPECT_EQ(model->attempts(), 0);
    }
    model->setLocale("zh");
    run(model->runUpdate());
    // The message is made in the dialog's language at the time of the run, with the platform's
    // name put into it.
    EXPECT_EQ(model->errorText(), QString::fromUtf8("暂无适用于 linux 的下载包。"));
    EXPECT_TRUE(feed.origin().requests("/packages/pkg.tar.gz").empty());
}

TEST_F(UpdateDialogTest, DownloadsChecksAndInstallsWithProgress) {
    const std::string package = bundlePackage();
    // Pieces of 256 bytes with 2 ms between them spread the download over many progress signals
    // instead of one jump to the end.
    const std::string url = feed.serve_package("pkg.tar.gz", package, 256, std::chrono::milliseconds(2));
    // Digest and size are taken from the very bytes served, so the integrity check passes and the
    // installer is reached.
    model->setManifest(checked(manifest(entry(url, zelvik::testkit::sha256_hex(package), std::int64_t(package.size())))));
    run(model->runUpdate());
    ASSERT_FALSE(model->hasError()) << model->errorText().toStdString();
    EXPECT_EQ(statuses.front(), "Downloading... 0%");
    EXPECT_TRUE(statuses.contains("Downloading... 100%"));
    // Verification has to come before installation, and both after the download lines.
    EXPECT_EQ(statuses.mid(statuses.size() - 2), (QStringList{"Verifying package integrity...", "Installing update..."}));
    EXPECT_DOUBLE_EQ(model->downloadProgress(), 1.0);
    // The installer came back (no bundle to replace): still busy, now with a way out.
    EXPECT_TRUE(model->isUpdating());
    // With the process replaced or ended the dialog would simply disappear. Here the hooks return,
    // so the model stays busy but reports that the installer came back.
    EXPECT_TRUE(model->installerReturned());
    ASSERT_EQ(started.size(), 1);
    // The path ends inside the extracted bundle: the new program is started from the work
    // directory, not from the build folder named in the hook.
    EXPECT_TRUE(started[0].endsWith("/extracted/ZelvikTV.app/ZelvikTV"));
    EXPECT_FALSE(quit);
}

TEST_F(UpdateDialogTest, ProgressWithoutATotalStaysAtZeroAndIsCutToWholePercents) {
    const std::string bytes(1000, 'p');
    // No length: the fraction stays 0, so the bar runs and the text reads 0 %.
    std::string url = feed.serve_package("pkg.tar.gz", bytes, 200, std::chrono::milliseconds(30), false);
    // The manifest's size is 0 as well, so neither the reply nor the entry offers a total to
    // divide by.
    model->setManifest(checked(manifest(entry(url, zelvik::testkit::sha256_hex(bytes), 0))));
    run(model->runUpdate());
    EXPECT_EQ(statuses.first(), "Downloading... 0%");
    // The second distinct line is already the verification, so no percentage other than 0 appeared
    // during the whole download.
    EXPECT_EQ(statuses.at(1), "Verifying package integrity...");
    // 999 of 1000 bytes read 99 %.
    statuses.clear();
    // A long pause, so that a loaded machine reads the pieces apart.
    url = feed.serve_package("pkg.tar.gz", bytes, 999, std::chrono::milliseconds(2000));
    model->setManifest(checked(manifest(entry(url, zelvik::testkit::sha256_hex(bytes), 1000))));
    run(model->runUpdate());
    // The first piece holds 999 of 1000 bytes, a fraction of 0.999; cut to whole percents it reads
    // 99, whereas rounding would show 100 before the last byte is in.
    EXPECT_TRUE(statuses.contains("Downloading... 99%")) << statuses.join(" | ").toStdString();
}

TEST_F(UpdateDialogTest, FailuresShowTheirTextAndRetryTakesANewToken) {
    const std::string bytes(4096, 'q');
    const std::string url = feed.serve_package("pkg.tar.gz", bytes);
    // The size matches the 4096 bytes served and only the digest is wrong, so the failure can come
    // from the integrity check alone.
    model->setManifest(checked(manifest(entry(url, std::string(64, '0'), 4096))));
    // The path is fetched before the run, so the check afterwards looks at the folder this run
    // used.
    const QString work = updateWorkDirectory();
    run(model->runUpdate());
    EXPECT_FALSE(model->isUpdating());
    EXPECT_EQ(model->errorText(), "Package integrity verification failed (SHA-256 mismatch).");
    EXPECT_FALSE(QFileInfo::exists(work));  // the refused package went with its folder
    const auto firstToken = model->cancelToken();

    // Retry: the error goes at once, a new token is made, the same failure comes back.
    bool clearedOnStart = false;
    // The cleared error can be seen only while the run is going, since the same failure is back
    // when it ends; a handler on stateChanged catches the moment between.
    auto watch = QObject::connect(model.get(), &UpdateDialogModel::stateChanged, [&] {
        if (model->isUpdating() && !model->hasError()) clearedOnStart = true;
    });
    run(model->runUpdate());
    QObject::disconnect(watch);
    EXPECT_TRUE(clearedOnStart);
    EXPECT_EQ(model->attempts(), 2);
    // A cancelled token stays cancelled, so each run needs its own; reusing one would let an
    // earlier dismissal stop a retry.
    EXPECT_NE(model->cancelToken(), firstToken);
    EXPECT_TRUE(model->hasError());

    // A missing package: the HTTP client's text as it comes.
    model->setManifest(checked(manifest(entry(feed.base_url() + "/packages/missing.tar.gz", "ab", 1))));
    run(model->runUpdate());
    EXPECT_TRUE(model->errorText().contains("404")) << model->errorText().toStdString();
    EXPECT_FALSE(model->errorText().startsWith("Exception:"));
}

TEST_F(UpdateDialogTest, DismissingCancelsTheDownloadAndShowsNothing) {
    // 4 MiB in pieces of 64 KiB make 64 pieces, and with 40 ms between them the transfer takes
    // about two and a half seconds, time enough to dismiss it midway.
    const std::string bytes(4 << 20, 'r');
    const std::string url = feed.serve_package("pkg.tar.gz", bytes, 64 * 1024, std::chrono::milliseconds(40));
    model->setManifest(checked(manifest(entry(url, zelvik::testkit::sha256_hex(bytes), 4 << 20))));
    bool finished = false;
    const QString work = updateWorkDirectory();
    // The task is kept in a variable and not awaited with run(), which would block until the
    // download had finished and leave no chance to dismiss.
    auto driving = markWhenDone(model->runUpdate(), finished);
    // Waiting for progress above 0 makes sure the cancellation hits a running transfer and not one
    // that has yet to connect.
    ASSERT_TRUE(waitUntil([&] { return model->downloadProgress() > 0; }));
    const QStringList shownBefore = statuses;
    model->dismiss();
    EXPECT_TRUE(model->cancelToken()->isCancelled());
    EXPECT_EQ(model->cancelToken()->reason(), "Dialog dismissed");
    // The cancelled run has to end by itself; only then do the checks on error, folder and status
    // lines say anything about its final state.
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(model->hasError());
    EXPECT_FALSE(QFileInfo::exists(work));
    // Neither a verification line nor an error text may follow the dismissal.
    EXPECT_EQ(statuses, shownBefore);
    // The stand-in saw the connection go before the body was sent.
    EXPECT_TRUE(waitUntil([&] { return !feed.origin().cut_short_replies().empty(); }));
    EXPECT_EQ(feed.origin().cut_short_replies().front(), "/packages/pkg.tar.gz");
}

TEST_F(UpdateDialogTest, SkipStoresTheVersionForTheSilentCheckOnly) {
    model->setManifest(checked(manifest(entry("https://x/p", "ab", 1))));
    run(model->runSkip());
    EXPECT_EQ(notifier->settings().skippedUpdateVersion, "1.3.0");
    // updater() builds a new service here, so the check sees the version just stored. The argument
    // false stands for the silent check, which honours the skip; the same check with true still
    // offers the version.
    EXPECT_EQ(run(updater()->checkForUpdate(false)).status, UpdateCheckStatus::skipped);
    EXPECT_EQ(run(updater()->checkForUpdate(true)).status, UpdateCheckStatus::updateAvailable);
}

}  // namespace
