#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <map>
#include <memory>
#include <vector>

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "zelvik/testkit/memory_credentials.hpp"

// Qt Quick Test cannot send auto-repeated key presses; tests reach this helper as `keys`.
class KeySender : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void repeatPress(QQuickItem* anyItem, int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(anyItem->window(), &event);
    }
};

// The app's settings storage in a temporary folder, reachable from tests as `storage`: open it
// as at start-up, close it as at exit, and open it again over the same files.
class StorageHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
public:
    explicit StorageHarness(QQmlEngine* engine) : engine_(engine) {}
    ~StorageHarness() override {
        notifier_.reset();
        storage_.reset();
    }

    bool ready() const { return notifier_ && !busy_; }

    // A new installation: an empty folder.
    Q_INVOKABLE void reset() { cycle(true); }
    // The same installation started again.
    Q_INVOKABLE void restart() { cycle(false); }

Q_SIGNALS:
    void readyChanged();

private:
    void cycle(bool fresh) {
        busy_ = true;
        Q_EMIT readyChanged();
        tasks_.push_back(std::make_unique<QCoro::Task<>>(reopen(fresh)));
    }
    QCoro::Task<> reopen(bool fresh) {
        if (notifier_) {
            // Box writes are ordered: once this one is done, every earlier one is too.
            auto flush = notifier_->setAniSkip(notifier_->settings().aniSkipEnabled);
            co_await flush;
        }
        notifier_.reset();
        storage_.reset();
        if (fresh || !dir_) dir_ = std::make_unique<QTemporaryDir>();
        storage_ = std::make_unique<zelvik::app::HiveStorageService>(
            zelvik::app::StorageOptions{dir_->path(), "https://account.example"},
            std::make_shared<zelvik::testkit::FakeCredentialStore>());
        auto opening = storage_->init();
        co_await opening;
        notifier_ = std::make_unique<zelvik::app::SettingsNotifier>(*storage_);
        provider()->attach(notifier_.get());
        busy_ = false;
        Q_EMIT readyChanged();
    }
    zelvik::app::SettingsProvider* provider() {
        const int id = qmlTypeId("App", 1, 0, "SettingsProvider");
        return engine_->singletonInstance<zelvik::app::SettingsProvider*>(id);
    }

    QQmlEngine* engine_;
    bool busy_ = false;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<zelvik::app::HiveStorageService> storage_;
    std::unique_ptr<zelvik::app::SettingsNotifier> notifier_;
    std::vector<std::unique_ptr<QCoro::Task<>>> tasks_;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        zelvik::app::ThemeCatalog::installFontFallbacks();
        engine->rootContext()->setContextProperty("keys", &sender_);
        storage_ = std::make_unique<StorageHarness>(engine);
        engine->rootContext()->setContextProperty("storage", storage_.get());
    }
    void cleanupTestCase() { storage_.reset(); }

private:
    KeySender sender_;
    std::unique_ptr<StorageHarness> storage_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml, Setup)

#include "qml_test_main.moc"
