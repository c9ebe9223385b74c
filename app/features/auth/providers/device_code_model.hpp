// The sign-in pages' device-code flows as QML sees them: a code is asked for, shown, and polled
// on a period until the other device approves it. At most one poll is outstanding (a tick that
// finds one skips); a code that expires (its lifetime runs out or a poll says so) is replaced
// by a new one with a notice; answers for a replaced code or a page that has gone change nothing.
//
// AccountSignInModel signs the device in to the account (and offers e-mail sign-in);
// AnilistLinkModel links an AniList account through the account server.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

class QQuickItem;

namespace zelvik::app {

class AuthService;
class AuthNotifier;
class AnilistAuthNotifier;
class UiClock;
class UiTimer;

// The account holders the sign-in pages drive, as start-up hands them to QML.
class AuthProviders : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kEngineProperty = "zelvikAuthProviders";

    // `clock` runs the poll and lifetime timers (none: the system clock).
    AuthProviders(AuthService* service, AuthNotifier* auth, AnilistAuthNotifier* anilist,
                  std::shared_ptr<UiClock> clock = nullptr, QObject* parent = nullptr);
    ~AuthProviders() override;

    AuthService* service() const { return m_service; }
    AuthNotifier* auth() const { return m_auth; }
    AnilistAuthNotifier* anilist() const { return m_anilist; }
    std::shared_ptr<UiClock> clock() const { return m_clock; }

private:
    AuthService* m_service;  // the container's, which outlive the QML engine
    AuthNotifier* m_auth;
    AnilistAuthNotifier* m_anilist;
    std::shared_ptr<UiClock> m_clock;
};

// "ABCD-1234" -> "ABCD - 1234": dashes removed and trimmed; exactly 8 characters are shown as
// two groups of four, anything else as it is.
QString formatDeviceUserCode(const QString& userCode);

class DeviceCodeModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
    // The failed request's text (empty when none).
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The code-expired notice, kept under the code that replaced the expired one.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString userCode READ userCode NOTIFY changed)
    Q_PROPERTY(QString verificationUri READ verificationUri NOTIFY changed)
    // What the QR code encodes: the complete verification address.
    Q_PROPERTY(QString qrText READ qrText NOTIFY changed)
    Q_PROPERTY(int pollPeriodMs READ pollPeriodMs NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)

public:
    // What a code request gives.
    struct Code {
        std::string deviceCode;
        QString userCode;
        QString verificationUri;
        QString qrText;
        int periodMs = 3000;
        std::optional<int> lifetimeMs;  // none: the code is watched only through its polls
    };
    enum class PollAnswer { pending, expired, success };

    ~DeviceCodeModel() override;

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    bool loading() const { return m_loading; }
    bool hasCode() const { return m_code.has_value(); }
    QString error() const { return m_error; }
    QString notice() const { return m_notice; }
    virtual QString userCode() const;
    QString verificationUri() const { return m_code ? m_code->verificationUri : QString(); }
    QString qrText() const { return m_code ? m_code->qrText : QString(); }
    int pollPeriodMs() const { return m_code ? m_code->periodMs : 0; }
    // A poll request is outstanding.
    bool polling() const { return m_pollOutstanding; }
    virtual QVariantMap texts() const = 0;

    // A new code, dropping the notice; nothing while a code request runs.
    Q_INVOKABLE void retry();
    // Stops polling for good (the page is leaving).
    Q_INVOKABLE void dispose();
    // Shows `text` in the window's snack bar, with a check mark when `success`.
    Q_INVOKABLE void showSnackBar(QQuickItem* context, const QString& text, bool success);

    // For tests and hosts without an engine property: the holders, then the first code request.
    void setProviders(AuthProviders* providers);
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void localeChanged();
    void changed();
    // The flow has succeeded; the page pops with true. `announce`: show the success snack bar.
    void succeeded(bool announce);
    // The code expired and a new one is being asked for.
    void codeExpired(const QString& notice);

protected:
    explicit DeviceCodeModel(QObject* parent = nullptr);

    virtual QCoro::Task<std::optional<Code>> requestCode() = 0;
    virtual QCoro::Task<PollAnswer> poll(std::string deviceCode) = 0;
    // After a successful poll: the error to show instead of success, or none.
    virtual QCoro::Task<std::optional<QString>> complete() { co_return std::nullopt; }
    virtual QString startErrorText() const = 0;
    virtual QString expiredText() const = 0;
    // The token a successful poll brought, for complete().
    std::optional<std::string> m_token;

    AuthProviders* providers() const { return m_providers; }
    // Ends the flow (another way in succeeded): no further poll, no answer used.
    void finish();
    bool finished() const { return m_finished; }
    std::shared_ptr<bool> alive() const { return m_alive; }

private:
    QCoro::Task<> start(bool keepNotice);
    void tick(int generation);
    QCoro::Task<> pollOnce(int generation, std::string deviceCode);
    void expire(int generation);
    void stopTimers();

    QPointer<AuthProviders> m_providers;
    std::unique_ptr<UiTimer> m_pollTimer;
    std::unique_ptr<UiTimer> m_lifetimeTimer;
    std::optional<Code> m_code;
    QString m_locale = QStringLiteral("en");
    QString m_error;
    QString m_notice;
    bool m_loading = true;
    bool m_pollOutstanding = false;
    bool m_finished = false;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The account sign-in page: the device-code flow of the account server (success only once the
// account state holds a user and a token) and the e-mail sign-in beside it.
class AccountSignInModel : public DeviceCodeModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY emailChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY emailChanged)

public:
    static constexpr const char* kMissingFields = "Please enter both email and password.";
    static constexpr const char* kSignInFailed = "Sign-in failed. Please check credentials.";

    explicit AccountSignInModel(QObject* parent = nullptr);

    QString userCode() const override;
    QVariantMap texts() const override;
    bool signingIn() const { return m_signingIn; }
    QString emailError() const { return m_emailError; }

    // E-mail sign-in: blanks send nothing; nothing while one runs.
    Q_INVOKABLE void signInWithEmail(const QString& email, const QString& password);

Q_SIGNALS:
    void emailChanged();

protected:
    QCoro::Task<std::optional<Code>> requestCode() override;
    QCoro::Task<PollAnswer> poll(std::string deviceCode) override;
    QCoro::Task<std::optional<QString>> complete() override;
    QString startErrorText() const override;
    QString expiredText() const override;

private:
    QCoro::Task<> runEmailSignIn(std::string email, std::string password);

    bool m_signingIn = false;
    QString m_emailError;
};

// The AniList link page: the account server's AniList device link (polls at least 2 s apart).
class AnilistLinkModel : public DeviceCodeModel {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AnilistLinkModel(QObject* parent = nullptr);
    QVariantMap texts() const override;

protected:
    QCoro::Task<std::optional<Code>> requestCode() override;
    QCoro::Task<PollAnswer> poll(std::string deviceCode) override;
    QString startErrorText() const override;
    QString expiredText() const override;
};

}  // namespace zelvik::app
