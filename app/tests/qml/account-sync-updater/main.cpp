// The sign-in prompt's runner: the account server's stand-in, storage in a temporary folder and
// the account holder wired to the app's modal prompts as at start-up, reachable as `harness`.
#include "core/api/api_client_factory.hpp"
#include "core/auth/auth_provider.hpp"
#include "core/auth/auth_service.hpp"
#include "core/platform/platform_services.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/theme/theme_catalog.hpp"
#include "core/widgets/modal_prompt.hpp"
#include "l10n/app_localizations.hpp"
#include "l10n/prompt_text.hpp"

#include "zelvik/testkit/account_server.hpp"
#include "zelvik/testkit/memory_credentials.hpp"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <map>
#include <memory>

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;

// Joins a sign-in link to the app's prompt and exposes the outcome to QML. Construction starts a
// coroutine that opens the storage and then builds the account service and the notifier on top of
// it; until that is done ready is false, and a test should wait for it. A delivered link travels
// through the link stream to the notifier, which asks the confirm callback before signing in.
// Tasks are kept in members, and changed() tells QML to read the properties again.
class Harness : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool tokenStored READ tokenStored NOTIFY changed)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)

public:
    // The account must exist before deliverLink() can issue a token for its address. start() comes
    // last because the coroutine uses storage_ straight away.
    explicit Harness(ModalPromptService& prompts) : prompts_(prompts) {
        server_.add_account({"u-1", "Ada Lovelace", "ada@example.com", std::nullopt}, "pw");
        storage_ = std::make_unique<HiveStorageService>(StorageOptions{dir_.path(), server_.base_url()}, credentials_);
        start();
    }
    // Torn down from the top: the notifier refers to the auth service, which refers to the
    // storage, so each goes before what it uses.
    ~Harness() override {
        notifier_.reset();
        auth_.reset();
        storage_.reset();
    }

    bool ready() const { return notifier_ && !notifier_->isLoading(); }
    bool signedIn() const { return notifier_ && notifier_->isSignedIn(); }
    // Looks in the credential store itself, so a test can tell a token that was really kept from a
    // notifier that merely reports a signed-in user.
    bool tokenStored() const { return credentials_->entries.count("auth_token") != 0; }
    QString screenshotDir() const {
        // Kept where ZELVIK_SCREENSHOT_DIR says; else drawn into the harness's folder, which goes with it.
        const QString dir = qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR", dir_.path() + "/screens");
        QDir().mkpath(dir);
        return dir;
    }

    // A sign-in link with a fresh token of the stand-in's account, as a browser would open it.
    Q_INVOKABLE void deliverLink() {
        const std::string token = server_.issue_token("ada@example.com");
        links_->deliverArguments({"revoduzozede://auth?token=" + QString::fromStdString(token)});
    }
    Q_INVOKABLE void setLocale(const QString& code) { locale_ = code.toStdString(); }
    // Needs ready to be true, as notifier_ is null before that. The task is held in a member so
    // that it outlives this call, and a second call replaces it.
    Q_INVOKABLE void signOut() {
        signingOut_ = std::make_unique<QCoro::Task<>>(notifier_->signOut());
    }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> startAsync() {
        auto opening = storage_->init();
        co_await opening;
        auth_ = std::make_unique<AuthService>(*storage_, ApiClientFactory::create());
        // The prompt as the app's container asks it.
        auto confirm = [this](AuthUser user) -> QCoro::Task<bool> {
            // The locale is looked up when the question is asked, so setLocale() affects the next
            // prompt without rebuilding the notifier.
            const auto texts = lookupAppLocalizations(locale_);
            // Passes the length explicitly, because a string_view need not end in a null
            // character.
            auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); };
            auto asking = prompts_.confirm(
                {signInQuestion(*texts, user.name, user.email),
                 text(texts->linkSignInConfirm()), text(texts->promptCancel())});
            co_return co_await asking;
        };
        notifier_ = std::make_unique<AuthNotifier>(*auth_, links_, confirm);
        connect(notifier_.get(), &AuthNotifier::changed, this, &Harness::changed);
        // Raised by hand, since the notifier's existence is itself a change to ready and may not
        // come with a signal of its own.
        Q_EMIT changed();
    }
    void start() { starting_ = std::make_unique<QCoro::Task<>>(startAsync()); }

    ModalPromptService& prompts_;
    zelvik::testkit::AccountServer server_;
    QTemporaryDir dir_;
    std::shared_ptr<FakeCredentialStore> credentials_ = std::make_shared<FakeCredentialStore>();
    std::unique_ptr<HiveStorageService> storage_;
    std::unique_ptr<AuthService> auth_;
    std::shared_ptr<DeepLinkStream> links_ = std::make_shared<DeepLinkStream>();
    std::unique_ptr<AuthNotifier> notifier_;
    std::string locale_ = "en";
    std::unique_ptr<QCoro::Task<>> starting_, signingOut_;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // The prompt service is attached to the engine before the harness exists, so a prompt asked
    // for by the harness has its service in place.
    void qmlEngineAvailable(QQmlEngine* engine) {
        ThemeCatalog::installFontFallbacks();
        engine->setProperty(ModalPromptService::kServiceProperty, QVariant::fromValue<QObject*>(&prompts_));
        harness_ = std::make_unique<Harness>(prompts_);
        engine->rootContext()->setContextProperty("harness", harness_.get());
    }
    void cleanupTestCase() { harness_.reset(); }

private:
    // Declared before harness_, which holds a reference to it, so it is destroyed after the
    // harness.
    ModalPromptService prompts_{nullptr};
    std::unique_ptr<Harness> harness_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_account_sync_updater, Setup)

#include "main.moc"
