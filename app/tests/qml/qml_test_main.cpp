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

#include "core/storage/credential_store.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"

// Qt Quick Test cannot send auto-repeated key presses; tests reach this helper as `keys`.
class KeySender : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void repeatPress(QQuickItem* anyItem, int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(anyItem->window(), &event);
    }
};

class MemoryCredentialStore : public zelvik::app::CredentialStore {
public:
    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        auto it = entries_.find(key);
        if (it == entries_.end()) co_return std::nullopt;
        co_return std::optional<std::string>(it->second);
    }
    QCoro::Task<> write(std::string key, std::string value) override {
        entries_[key] = value;
        co_return;
    }
    QCoro::Task<> remove(std::string key) override {
        entries_.erase(key);
        co_return;
    }

private:
    std::map<std::string, std::string> entries_;
};

// The app's settings storage in a temporary folder, reachable from tests as `storage`: open it
// as at start-up, close it as at exit, and open it again over the same files.
class StorageHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
public:
    explicit StorageHarness(QQmlEngine* engine) : engine_(engine) {}
    ~StorageHarness() override { close(); }

    bool ready() const { return notifier_ != nullptr; }

    // A new installation: an empty folder.
    Q_INVOKABLE void reset() {
        close();
        dir_ = std::make_unique<QTemporaryDir>();
        open();
    }
    Q_INVOKABLE void restart() {
        close();
        open();
    }

Q_SIGNALS:
    void readyChanged();

private:
    void open() {
        if (!dir_) dir_ = std::make_unique<QTemporaryDir>();
        storage_ = std::make_unique<zelvik::app::HiveStorageService>(
            zelvik::app::StorageOptions{dir_->path(), "https://account.example"},
            std::make_shared<MemoryCredentialStore>());
        opening_ = std::make_unique<QCoro::Task<>>(finishOpening());
    }
    QCoro::Task<> finishOpening() {
        co_await storage_->init();
        notifier_ = std::make_unique<zelvik::app::SettingsNotifier>(*storage_);
        provider()->attach(notifier_.get());
        Q_EMIT readyChanged();
    }
    void close() {
        const bool was = ready();
        notifier_.reset();
        storage_.reset();
        if (was) Q_EMIT readyChanged();
    }
    zelvik::app::SettingsProvider* provider() {
        const int id = qmlTypeId("App", 1, 0, "SettingsProvider");
        return engine_->singletonInstance<zelvik::app::SettingsProvider*>(id);
    }

    QQmlEngine* engine_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<zelvik::app::HiveStorageService> storage_;
    std::unique_ptr<zelvik::app::SettingsNotifier> notifier_;
    std::unique_ptr<QCoro::Task<>> opening_;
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
