// The AniList link prompt's runner: the account server's stand-in, storage in a temporary folder
// and the AniList link holder wired to the app's modal prompts as the container wires it,
// reachable as `harness`.
#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_auth_service.hpp"
#include "core/api/api_client_factory.hpp"
#include "core/auth/auth_service.hpp"
#include "core/platform/platform_services.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/theme/theme_catalog.hpp"
#include "core/widgets/modal_prompt.hpp"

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

// Takes an AniList ticket link through the app's confirmation prompt and shows QML whether the
// link was made. The constructor starts a coroutine that opens the storage and builds the auth
// service, the link service and the notifier in that order, each on the one before; ready stays
// false until the notifier exists and has finished loading. deliverLink() then feeds the stream
// the notifier listens to, and the answer to the prompt decides the result. QML re-reads the
// properties on changed().
class Harness : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    Q_PROPERTY(bool tokenStored READ tokenStored NOTIFY changed)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)

public:
    explicit Harness(ModalPromptService& prompts) : prompts_(prompts) {
        storage_ = std::make_unique<HiveStorageService>(StorageOptions{dir_.path(), server_.base_url()}, credentials_);
        // Started last, when storage_ is set, because the coroutine opens it at once. The task is
        // kept for the harness's lifetime.
        starting_ = std::make_unique<QCoro::Task<>>(start());
    }
    // Releases in the reverse of the building order, since the notifier refers to the link
    // service, and that one to the auth service and the storage.
    ~Harness() override {
        notifier_.reset();
        link_.reset();
        auth_.reset();
        storage_.reset();
    }

    bool ready() const { return notifier_ && !notifier_->isLoading(); }
    bool linked() const { return notifier_ && notifier_->linked(); }
    // Reads the credential store and not the notifier, so a test can check separately that
    // unlinking also removed the stored token.
    bool tokenStored() const { return credentials_->entries.count("anilist_access_token") != 0; }
    QString screenshotDir() const {
        // Kept where ZELVIK_SCREENSHOT_DIR says; else drawn into the harness's folder, which goes with it.
        const QString dir = qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR", dir_.path() + "/screens");
        QDir().mkpath(dir);
        return dir;
    }

    // A ticket link of the AniList user "Mika", as the account server's page would open it.
    Q_INVOKABLE void deliverLink() {
        // The access token and the viewer are handed to the server in exchange for a ticket, and
        // the link carries just that ticket. The name "Mika" in this JSON is what a prompt about
        // the viewer can show.
        const std::string ticket = server_.issue_anilist_ticket(
            R"({"accessToken":"ani-token","viewer":{"id":77,"name":"Mika","avatarUrl":null}})");
        links_->deliverArguments({"revoduzozede://auth/anilist?ticket=" + QString::fromStdString(ticket)});
    }
    Q_INVOKABLE void setLocale(const QString& code) { locale_ = code.toStdString(); }
    // Call it once ready is true, as notifier_ is null until then. Keeping the task in a member
    // lets the work outlast this call.
    Q_INVOKABLE void unlink() { unlinking_ = std::make_unique<QCoro::Task<>>(notifier_->disconnect()); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> start() {
        auto opening = storage_->init();
        co_await opening;
        auth_ = std::make_unique<AuthService>(*storage_, ApiClientFactory::create());
        link_ = std::make_unique<AnilistAuthService>(*storage_, *auth_, ApiClientFactory::create());
        // Reads locale_ at the time of asking, so a language set after start-up applies to the
        // next prompt.
        auto confirm = [this](AniListViewer viewer) { return confirmAnilistLink(prompts_, locale_, std::move(viewer)); };
        // The notifier is given a default AuthState whenever it asks, so linking is exercised
        // without an account sign-in having taken place.
        notifier_ = std::make_unique<AnilistAuthNotifier>(*link_, [] { return AuthState{}; }, links_, confirm);
        connect(notifier_.get(), &AnilistAuthNotifier::changed, this, &Harness::changed);
        // Tells QML that the notifier now exists; a binding on ready read before this point saw
        // false.
        Q_EMIT changed();
    }

    ModalPromptService& prompts_;
    zelvik::testkit::AccountServer server_;
    QTemporaryDir dir_;
    std::shared_ptr<FakeCredentialStore> credentials_ = std::make_shared<FakeCredentialStore>();
    std::unique_ptr<HiveStorageService> storage_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<AnilistAuthService> link_;
    std::shared_ptr<DeepLinkStream> links_ = std::make_shared<DeepLinkStream>();
    std::unique_ptr<AnilistAuthNotifier> notifier_;
    std::string locale_ = "en";
    std::unique_ptr<QCoro::Task<>> starting_, unlinking_;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        ThemeCatalog::installFontFallbacks();
        engine->setProperty(ModalPromptService::kServiceProperty, QVariant::fromValue<QObject*>(&prompts_));
        harness_ = std::make_unique<Harness>(prompts_);
        engine->rootContext()->setContextProperty("harness", harness_.get());
    }
    // Drops the harness at the end of the run, while the prompt service it refers to is still
    // alive.
    void cleanupTestCase() { harness_.reset(); }

private:
    // Stands before harness_, so the reference the harness holds stays valid during destruction as
    // well.
    ModalPromptService prompts_{nullptr};
    std::unique_ptr<Harness> harness_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_anilist, Setup)

#include "main.moc"
