// The settings screen's runner: the settings holder over storage in a temporary folder, fakes of
// the account, sync and AniList holders (reachable as `harness`), the update feed's stand-in
// behind the real updater (reachable as `updateFeed`), and the QR image provider.
#include "core/services/app_updater_provider.hpp"
#include "core/services/app_updater_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "core/widgets/qr_image_provider.hpp"
#include "features/settings/providers/tv_settings_support.hpp"

#include "zelvik/testkit/update_feed.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <boost/json.hpp>

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtQuickTest/quicktest.h>
#include <qcoro/qcorotimer.h>

#include <map>
#include <memory>

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;

// Fakes of the account, synchronisation and AniList holders, and the version read.
class Harness : public QObject {
    Q_OBJECT
    Q_PROPERTY(int signOutCalls MEMBER m_signOuts NOTIFY countsChanged)
    Q_PROPERTY(int syncCalls MEMBER m_syncs NOTIFY countsChanged)
    Q_PROPERTY(int refreshCalls MEMBER m_refreshes NOTIFY countsChanged)
    Q_PROPERTY(int disconnectCalls MEMBER m_disconnects NOTIFY countsChanged)
    Q_PROPERTY(int versionDelayMs MEMBER m_versionDelayMs)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)

public:
    // Order matters here: the storage has finished init() before the notifier is built over it,
    // and the support object comes last. The holder callbacks capture this and read the members on
    // each call, so a later change to m_auth, m_sync or m_anilist is seen without wiring anything
    // again.
    Harness() {
        m_storage = std::make_unique<HiveStorageService>(StorageOptions{m_dir.path(), "https://account.example"}, m_credentials);
        run(m_storage->init());
        m_notifier = std::make_unique<SettingsNotifier>(*m_storage);
        SettingsHolders holders;
        holders.auth = [this] { return m_auth; };
        holders.sync = [this] { return m_sync; };
        holders.anilist = [this] { return m_anilist; };
        // The four actions only count. Signing out from the page leaves m_auth as it was until a
        // test calls signOutNow().
        holders.signOut = [this] { count(m_signOuts); };
        holders.syncNow = [this] { count(m_syncs); };
        holders.refreshAnilist = [this] { count(m_refreshes); };
        holders.disconnectAnilist = [this] { count(m_disconnects); };
        holders.readVersion = [this]() -> QCoro::Task<std::optional<std::pair<QString, QString>>> {
            // The delay is read when the version is asked for, so a test must set versionDelayMs
            // before that. Nothing captured is used after the wait.
            co_await QCoro::sleepFor(std::chrono::milliseconds(m_versionDelayMs));
            co_return std::pair(QStringLiteral("1.2.0"), QStringLiteral("5"));
        };
        m_support = std::make_unique<TvSettingsSupport>(
            std::move(holders), SettingsAddresses{"https://updates.zelvik.tv/version.json", "https://zelvik.tv/download",
                                                  "4821973", "https://t.me/zelviktv", "https://discord.gg/zelviktv"});
    }
    // Users go before what they use: the support object, then the notifier that refers to the
    // storage, then the storage. The folder is a member and goes after this body, once the storage
    // no longer needs its files.
    ~Harness() override {
        m_support.reset();
        m_notifier.reset();
        m_storage.reset();
    }

    SettingsNotifier& settings() { return *m_notifier; }
    TvSettingsSupport& support() { return *m_support; }
    QString screenshotDir() const {
        // Kept where ZELVIK_SCREENSHOT_DIR says; else drawn into the harness's folder, which goes with it.
        const QString dir = qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR", m_dir.path() + "/screens");
        QDir().mkpath(dir);
        return dir;
    }

    // Every setting back to its default, as on a first start.
    Q_INVOKABLE void resetSettings() { run(m_storage->saveSettings(AppSettings{})); }
    Q_INVOKABLE void signIn(const QString& name, const QString& email) {
        // User and token are both set before the single notification, so no listener sees one
        // without the other.
        m_auth.user = AuthUser{"u-1", name.toStdString(), email.toStdString(), std::nullopt};
        m_auth.token = "token";
        changed();
    }
    Q_INVOKABLE void signOutNow() {
        m_auth = AuthState::signedOut();
        // The sync state starts afresh too, so the last synced time of the previous account does
        // not stay behind.
        m_sync = SyncState{};
        changed();
    }
    Q_INVOKABLE void setSyncing(bool syncing) {
        // False means a sync that has just succeeded, not one that never ran; lastSyncedAt is left
        // alone either way.
        m_sync.status = syncing ? SyncStatus::syncing : SyncStatus::success;
        changed();
    }
    Q_INVOKABLE void setLastSynced(int hour, int minute) {
        // The time is always on today's date in the system's zone, so 23:59 usually lies ahead of
        // now. An invalid time such as 25:00 becomes midnight, as QDateTime does for a valid date.
        m_sync.lastSyncedAt = QDateTime(QDate::currentDate(), QTime(hour, minute), QTimeZone::systemTimeZone());
        changed();
    }
    Q_INVOKABLE void linkAnilist(const QString& viewer) {
        // The whole view is replaced, so a loading flag set earlier does not carry over.
        // setAnilistLoading() changes just that flag and keeps the link.
        m_anilist = {viewer.toStdString(), true, false};
        changed();
    }
    Q_INVOKABLE void unlinkAnilist() {
        m_anilist = {};
        changed();
    }
    Q_INVOKABLE void setAnilistLoading(bool loading) {
        m_anilist.listLoading = loading;
        changed();
    }

Q_SIGNALS:
    void countsChanged();

private:
    // The states are plain values with no signals of their own, so every setter above must end
    // here for the page to read them again.
    void changed() { m_support->notifyHoldersChanged(); }
    void count(int& counter) {
        // Raised before the signal, so that a handler reads the new count. One signal serves all
        // four counters.
        ++counter;
        Q_EMIT countsChanged();
    }

    // Declared first so that it is destroyed last, after the storage kept inside it.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeCredentialStore> m_credentials = std::make_shared<FakeCredentialStore>();
    std::unique_ptr<HiveStorageService> m_storage;
    std::unique_ptr<SettingsNotifier> m_notifier;
    std::unique_ptr<TvSettingsSupport> m_support;
    AuthState m_auth;
    SyncState m_sync;
    SettingsAnilistView m_anilist;
    // Nothing here sets these back, and one harness serves all the test files. A test should
    // compare with an earlier value or write 0 through the property.
    int m_signOuts = 0, m_syncs = 0, m_refreshes = 0, m_disconnects = 0;
    int m_versionDelayMs = 0;
};

// The update feed's stand-in behind the real updater; the app runs 1.2.0 build 5, and installs
// as a development run does (the extracted program started, this one going on).
class FeedHarness : public QObject {
    Q_OBJECT
public:
    explicit FeedHarness(SettingsNotifier& settings) : m_settings(settings) {}
    // The development run's installs keep their unpacked program; nothing starts it here.
    ~FeedHarness() override { removeUpdateWorkDirectory(); }

    // A signed manifest of `version` with this platform's package: `package` is "ok", "slow"
    // (about 6 s) or "mismatch" (a wrong digest); `changelog` as given.
    Q_INVOKABLE void publish(const QString& version, const QString& package, const QString& changelog) {
        namespace json = boost::json;
        const bool slow = package == QLatin1String("slow");
        // The slow package is 6,291,456 bytes: 96 pieces of 64 KiB, and 60 ms for each comes to
        // 5.76 s. It is filler rather than an archive, though its digest is right.
        const std::string bytes = slow ? std::string(6 << 20, 's') : bundle();
        const std::string url =
            m_feed.serve_package("pkg.tar.gz", bytes, 64 * 1024, std::chrono::milliseconds(slow ? 60 : 0));
        // For a mismatch only the digest differs; the address and size still describe the bytes
        // served.
        const std::string digest =
            package == QLatin1String("mismatch") ? std::string(64, '0') : zelvik::testkit::sha256_hex(bytes);
        const json::object platforms{{"linux", json::object{{"url", url}, {"sha256", digest}, {"size", bytes.size()},
                                                            {"filename", "pkg.tar.gz"}}}};
        const json::object manifest{{"version", version.toStdString()}, {"buildNumber", 9},
                                    {"changelog", changelog.toStdString()}, {"platforms", platforms}};
        // Set last, when the package it points to is already being served.
        m_feed.set_manifest(json::serialize(manifest));
    }
    // The manifest's signature no longer matches (until the next publish).
    Q_INVOKABLE void breakManifest() { m_feed.serve_signature(m_feed.sign("something else")); }
    // Counts since the feed was made, across test files, so tests should look at the difference.
    Q_INVOKABLE int manifestRequests() { return static_cast<int>(m_feed.origin().requests("/version.json").size()); }
    Q_INVOKABLE int cutShortPackages() { return static_cast<int>(m_feed.origin().cut_short_replies().size()); }
    Q_INVOKABLE int detachedStarts() const { return m_started; }

    // As the container does: made over the current settings.
    std::shared_ptr<AppUpdaterService> updater() {
        AppUpdaterConfig config;
        config.manifestUrl = QString::fromStdString(m_feed.manifest_url());
        config.publicKey = QByteArray::fromStdString(m_feed.public_key());
        // Kept equal to what Harness's readVersion gives, 1.2.0 and 5, so that the page and the
        // updater agree on the running version.
        config.runningVersion = QStringLiteral("1.2.0");
        config.runningBuildNumber = QStringLiteral("5");
        // These hooks stand in for the real process: a start is only counted and reported as
        // successful, and the last one does nothing, so the test run goes on. The start hook
        // captures this, so the service must not be used after this object is gone.
        config.installerHooks = {[] { return QStringLiteral("/home/dev/build/host/ZelvikTV"); }, [] { return qint64(4242); },
                                 [this](const QString&, const QStringList&) {
                                     ++m_started;
                                     return true;
                                 },
                                 [](int) {}};
        return std::make_shared<AppUpdaterService>(std::move(config), m_settings.settings(), &m_settings);
    }

private:
    // A gzip tar holding "ZelvikTV.app/ZelvikTV".
    static std::string bundle() {
        // Two folders, so that the archive is not written into the tree being packed. Both vanish
        // on return, which is why the bytes are read into memory.
        QTemporaryDir tree, out;
        QDir().mkpath(tree.path() + "/ZelvikTV.app");
        QFile program(tree.path() + "/ZelvikTV.app/ZelvikTV");
        if (program.open(QIODevice::WriteOnly)) program.write("#!/bin/sh\nexit 0\n");
        // Closed before packing, so that the content is on disk when tar reads it.
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess tar;
        // With -C the entries are relative to the tree, as in "./ZelvikTV.app/ZelvikTV". bsdtar
        // has to be on the PATH; without an archive the result is an empty string.
        tar.start("bsdtar", {"-czf", out.path() + "/p.tar.gz", "-C", tree.path(), "."});
        tar.waitForFinished(20000);
        QFile archive(out.path() + "/p.tar.gz");
        return archive.open(QIODevice::ReadOnly) ? archive.readAll().toStdString() : std::string();
    }

    zelvik::testkit::UpdateFeed m_feed;
    SettingsNotifier& m_settings;
    int m_started = 0;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // Runs for each test file's engine: the objects are made once, but the properties, image
    // provider and context names belong to an engine and must be set on every one.
    void qmlEngineAvailable(QQmlEngine* engine) {
        ThemeCatalog::installFontFallbacks();
        // One set for every test file's engine.
        if (!m_harness) {
            // The feed needs the harness's settings, and the updater's callback needs the feed
            // when it is called, hence this order.
            m_harness = std::make_unique<Harness>();
            m_feed = std::make_unique<FeedHarness>(m_harness->settings());
            m_updater = std::make_unique<AppUpdaterProvider>([this] { return m_feed->updater(); });
        }
        engine->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&m_harness->settings()));
        engine->setProperty(TvSettingsSupport::kEngineProperty, QVariant::fromValue<QObject*>(&m_harness->support()));
        engine->setProperty(AppUpdaterProvider::kEngineProperty, QVariant::fromValue<QObject*>(m_updater.get()));
        // The engine takes ownership of an image provider, so each engine gets a new one instead
        // of a shared object.
        engine->addImageProvider(QString::fromLatin1(QrImageProvider::kProviderId), new QrImageProvider);
        engine->rootContext()->setContextProperty("harness", m_harness.get());
        engine->rootContext()->setContextProperty("updateFeed", m_feed.get());
    }
    void cleanupTestCase() {
        // The updater goes before the feed, whose address and hooks its service uses. The harness
        // stays until Setup itself is destroyed, as the feed holds a reference to its settings.
        m_updater.reset();
        m_feed.reset();
    }

private:
    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<FeedHarness> m_feed;
    std::unique_ptr<AppUpdaterProvider> m_updater;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_settings, Setup)

#include "main.moc"
