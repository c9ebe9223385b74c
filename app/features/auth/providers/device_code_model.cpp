/*
 * Signs a device in by a code that the user approves elsewhere, for the app's account and for
 * AniList, with e-mail as a second way into the account. DeviceCodeModel drives the flow:
 * setProviders() calls start(), which awaits requestCode() and arms the timers; tick() leads to
 * pollOnce(), and an approval goes through complete() to succeeded(). The subclasses supply the
 * service calls and texts. Since coroutines and timers can outlast a code or the page, each
 * resumption checks the shared alive flag first, then usually m_generation, which start() and
 * finish() advance.
 */
#include "features/auth/providers/device_code_model.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/async/ui_clock.hpp"
#include "core/auth/auth_provider.hpp"
#include "core/auth/auth_service.hpp"
#include "core/widgets/snack_bar.hpp"
#include "l10n/text_table.hpp"

#include <QDebug>
#include <QQmlEngine>
#include <QQuickItem>

#include <algorithm>

namespace zelvik::app {

namespace {

// Used when the service names no positive interval; the AniList value below is instead a floor
// under the interval it names.
constexpr int kDefaultPeriodMs = 3000;
constexpr int kAnilistMinPeriodMs = 2000;
constexpr const char* kSuccessColor = "#22c55e";

constexpr LocalizedText kStartError{"Failed to generate sign-in code. Please check server connection.",
                                    "Không thể tạo mã đăng nhập. Vui lòng kiểm tra kết nối máy chủ.",
                                    "生成登录代码失败，请检查服务器连接。"};
constexpr LocalizedText kExpired{"Code expired — generating a new one", "Mã đã hết hạn — đang tạo mã mới",
                                 "代码已过期——正在生成新代码"};

constexpr KeyedText kSignInTexts[] = {
    {"cancel", {"Cancel", "Hủy", "取消"}},
    {"title", {"Sign in on your TV", "Đăng nhập trên TV", "在电视上登录"}},
    {"qrHeading", {"Scan QR code with your phone", "Quét mã QR bằng điện thoại", "使用手机扫描二维码"}},
    {"visitBefore", {"Or visit ", "Hoặc truy cập ", "或在任何设备上访问 "}},
    {"visitAfter", {" on any device and enter code:", " trên bất kỳ thiết bị nào và nhập mã:", " 并输入验证码："}},
    {"waiting", {"Waiting for authorization...", "Đang chờ ủy quyền...", "等待授权中..."}},
    {"retry", {"Retry", "Thử lại", "重试"}},
    {"emailHeading", {"Sign in with Email instead", "Đăng nhập bằng email", "使用邮箱密码登录"}},
    {"email", {"Email", "Địa chỉ email", "电子邮箱"}},
    {"password", {"Password", "Mật khẩu", "密码"}},
    {"signIn", {"Sign In", "Đăng nhập", "登录"}},
    {"success", {"TV device authorized successfully!", "Thiết bị TV đã được ủy quyền thành công!", "电视设备已成功授权！"}},
};

constexpr KeyedText kLinkTexts[] = {
    {"cancel", {"Cancel", "Hủy", "取消"}},
    {"title", {"Connect AniList", "Kết nối AniList", "连接 AniList"}},
    {"retry", {"Retry", "Thử lại", "重试"}},
    {"qrHeading",
     {"Scan with your phone to connect AniList", "Quét mã bằng điện thoại để kết nối AniList", "用手机扫码连接 AniList"}},
    {"visitBefore", {"Or visit ", "Hoặc truy cập ", "或在任何设备上访问 "}},
    {"visitAfter", {" on any device and enter code:", " trên bất kỳ thiết bị nào và nhập mã:", " 并输入验证码："}},
    {"codePrefix", {"Code: ", "Mã: ", "代码："}},
    {"waiting", {"Waiting for approval…", "Đang chờ phê duyệt…", "等待确认中…"}},
    {"success", {"AniList connected", "Đã kết nối AniList", "AniList 已连接"}},
};

// The length is passed on because a string_view need not end in a null character.
QString pick(const LocalizedText& text, const QString& locale) {
    const std::string_view chosen = localized(text, locale.toStdString());
    return QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size()));
}

}  // namespace

// The account holders are kept as given and may be null; the models check each before use. A null
// clock is replaced by the system one.
AuthProviders::AuthProviders(AuthService* service, AuthNotifier* auth, AnilistAuthNotifier* anilist,
                             std::shared_ptr<UiClock> clock, QObject* parent)
    : QObject(parent), m_service(service), m_auth(auth), m_anilist(anilist),
      m_clock(clock ? std::move(clock) : UiClock::system()) {}

AuthProviders::~AuthProviders() = default;

// Hyphens go first, then outer spaces: "ABCD-1234" becomes "ABCD - 1234". A code of another length
// comes back ungrouped, so "ABC-123" gives "ABC123".
QString formatDeviceUserCode(const QString& userCode) {
    QString code = userCode;
    code.remove(QLatin1Char('-'));
    code = code.trimmed();
    if (code.size() != 8) return code;
    return code.left(4) + QStringLiteral(" - ") + code.right(4);
}

// ---- DeviceCodeModel ----------------------------------------------------------------------

DeviceCodeModel::DeviceCodeModel(QObject* parent) : QObject(parent) {}

// Clears the alive flag, so that a coroutine resumed after this can see from its own copy that the
// object is gone.
DeviceCodeModel::~DeviceCodeModel() { dispose(); }

void DeviceCodeModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
}

QString DeviceCodeModel::userCode() const { return m_code ? m_code->userCode : QString(); }

// Both timers must exist before start(), which uses the poll timer without a null check once a
// code arrives.
void DeviceCodeModel::setProviders(AuthProviders* providers) {
    m_providers = providers;
    if (!m_providers) return;
    m_pollTimer = std::make_unique<UiTimer>(m_providers->clock());
    m_lifetimeTimer = std::make_unique<UiTimer>(m_providers->clock());
    start(false);
}

// QML calls this once the initial properties are set. Providers set by then have already started a
// request, so nothing is looked up; otherwise they come from an engine property, and a model
// without an engine ends in the start error.
void DeviceCodeModel::componentComplete() {
    if (m_providers) return;
    AuthProviders* found = nullptr;
    if (QQmlEngine* engine = qmlEngine(this))
        found = qobject_cast<AuthProviders*>(engine->property(AuthProviders::kEngineProperty).value<QObject*>());
    if (found) return setProviders(found);
    // No account holders in this host: the page shows the start error.
    m_loading = false;
    m_error = startErrorText();
    Q_EMIT changed();
}

void DeviceCodeModel::retry() {
    // The loading test makes a repeated press harmless while a code is being requested. m_finished
    // is cleared below because start() leaves it alone, and tick() and expire() do nothing while
    // it is set.
    if (m_loading || !m_providers || !*m_alive) return;
    m_finished = false;
    start(false);
}

void DeviceCodeModel::dispose() {
    *m_alive = false;
    stopTimers();
}

// Ends the flow for both ways of signing in. Advancing the generation makes a poll still in flight
// drop its answer, for instance when e-mail sign-in wins the race.
void DeviceCodeModel::finish() {
    m_finished = true;
    ++m_generation;
    stopTimers();
}

// The timers are null until providers are set, and dispose() can run before that.
void DeviceCodeModel::stopTimers() {
    if (m_pollTimer) m_pollTimer->cancel();
    if (m_lifetimeTimer) m_lifetimeTimer->cancel();
}

void DeviceCodeModel::showSnackBar(QQuickItem* context, const QString& text, bool success) {
    SnackBarOptions options{text, std::chrono::seconds(3), std::nullopt};
    if (success) {
        options.icon = QStringLiteral("check_circle");
        options.iconColor = QColor(QString::fromLatin1(kSuccessColor));
    }
    // Qualified because this member hides the free function of the same name.
    zelvik::app::showSnackBar(context, options);
}

// A QCoro task runs at once up to its first suspension and goes on when the caller drops it, so
// the reset below is done before start() returns. A null result and an exception both end in the
// start error.
QCoro::Task<> DeviceCodeModel::start(bool keepNotice) {
    // A new generation: the old code's timers and any answer still on its way no longer count.
    stopTimers();
    const int generation = ++m_generation;
    // A poll of the previous generation returns without clearing this flag; left set, it would
    // make every tick of the new code skip its poll.
    m_pollOutstanding = false;
    m_loading = true;
    m_error.clear();
    // expire() passes true so that its notice stays visible while the replacement code loads.
    if (!keepNotice) m_notice.clear();
    m_code.reset();
    Q_EMIT changed();

    // This copy lives in the coroutine frame, so it can be read after the model has been
    // destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<Code> code;
    try {
        auto requesting = requestCode();
        code = co_await requesting;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[auth] device code request failed:" << e.what();
    }
    // The flag is tested first because m_generation is itself a member of the object that may be
    // gone.
    if (!*alive || generation != m_generation) co_return;
    m_loading = false;
    if (!code) {
        m_error = startErrorText();
        Q_EMIT changed();
        co_return;
    }
    m_code = std::move(code);
    Q_EMIT changed();
    m_pollTimer->start(std::chrono::milliseconds(m_code->periodMs), [this, generation] { tick(generation); });
    // Without a positive lifetime no timer runs, and the code then expires when a poll says so.
    if (m_code->lifetimeMs && *m_code->lifetimeMs > 0)
        m_lifetimeTimer->start(std::chrono::milliseconds(*m_code->lifetimeMs), [this, generation] { expire(generation); });
}

void DeviceCodeModel::tick(int generation) {
    if (!*m_alive || m_finished || generation != m_generation || !m_code) return;
    // Re-armed before polling, so the rhythm does not depend on how long a poll takes. With a
    // period of 3 s and a poll lasting from 3 s to 10 s, the ticks at 6 s and 9 s are skipped and
    // the next poll starts at 12 s.
    m_pollTimer->start(std::chrono::milliseconds(m_code->periodMs), [this, generation] { tick(generation); });
    if (m_pollOutstanding) return;  // polls never overlap: this tick is skipped
    pollOnce(generation, m_code->deviceCode);
}

// The device code is taken by value because start() may reset m_code while the poll is awaited. An
// exception leaves the answer at pending, so one failed request does not end the flow.
QCoro::Task<> DeviceCodeModel::pollOnce(int generation, std::string deviceCode) {
    m_pollOutstanding = true;
    const std::shared_ptr<bool> alive = m_alive;
    PollAnswer answer = PollAnswer::pending;
    try {
        auto polling = poll(std::move(deviceCode));
        answer = co_await polling;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[auth] device code poll failed:" << e.what();
    }
    // A stale answer must leave before the next line: by then the flag belongs to the new code's
    // polls.
    if (!*alive || generation != m_generation || m_finished) co_return;
    m_pollOutstanding = false;
    if (answer == PollAnswer::expired) {
        expire(generation);
        co_return;
    }
    if (answer != PollAnswer::success) co_return;
    // Comes before complete() so that the code cannot expire or be polled again while the sign-in
    // is being completed.
    finish();
    auto completing = complete();
    const std::optional<QString> failure = co_await completing;
    // The generation is not compared here, since finish() has just advanced it.
    if (!*alive) co_return;
    if (failure) {
        // The approval did not give a signed-in account: say why; Retry asks for a new code.
        m_finished = false;
        m_code.reset();
        m_error = *failure;
        Q_EMIT changed();
        co_return;
    }
    Q_EMIT succeeded(true);
}

// Reached from the lifetime timer and from a poll's answer. Whichever comes first starts a new
// generation, so the other, still carrying the old number, does nothing.
void DeviceCodeModel::expire(int generation) {
    if (!*m_alive || m_finished || generation != m_generation) return;
    m_notice = expiredText();
    Q_EMIT codeExpired(m_notice);
    start(true);
}

// ---- AccountSignInModel -------------------------------------------------------------------

AccountSignInModel::AccountSignInModel(QObject* parent) : DeviceCodeModel(parent) {}

QString AccountSignInModel::userCode() const { return formatDeviceUserCode(DeviceCodeModel::userCode()); }

QVariantMap AccountSignInModel::texts() const {
    QVariantMap out = localizedTexts(kSignInTexts, locale());
    out.insert(QStringLiteral("codeError"), startErrorText());
    return out;
}

QString AccountSignInModel::startErrorText() const { return pick(kStartError, locale()); }
QString AccountSignInModel::expiredText() const { return pick(kExpired, locale()); }

QCoro::Task<std::optional<DeviceCodeModel::Code>> AccountSignInModel::requestCode() {
    AuthService* service = providers() ? providers()->service() : nullptr;
    if (!service) co_return std::nullopt;
    auto requesting = service->requestDeviceCode();
    const DeviceCodeResponse response = co_await requesting;
    Code code;
    code.deviceCode = response.deviceCode;
    code.userCode = QString::fromStdString(response.userCode);
    code.verificationUri = QString::fromStdString(response.verificationUri);
    // The complete address, when given, is what the QR code carries; otherwise it holds the plain
    // address and the user types the code.
    code.qrText = QString::fromStdString(
        response.verificationUriComplete.empty() ? response.verificationUri : response.verificationUriComplete);
    // The service counts in seconds: 5 becomes 5000 ms, while 0 or less falls back to 3000 ms.
    code.periodMs = response.interval > 0 ? response.interval * 1000 : kDefaultPeriodMs;
    if (response.expiresIn && *response.expiresIn > 0) code.lifetimeMs = *response.expiresIn * 1000;
    co_return code;
}

QCoro::Task<DeviceCodeModel::PollAnswer> AccountSignInModel::poll(std::string deviceCode) {
    AuthService* service = providers() ? providers()->service() : nullptr;
    if (!service) co_return PollAnswer::pending;
    auto polling = service->pollDeviceTokenStatus(std::move(deviceCode));
    const DeviceTokenPoll answer = co_await polling;
    // Tested before the token, so an answer carrying both counts as expired.
    if (answer.expired) co_return PollAnswer::expired;
    if (answer.token && !answer.token->empty()) {
        m_token = answer.token;
        co_return PollAnswer::success;
    }
    co_return PollAnswer::pending;
}

// Uses the token that poll() left in m_token, moving it out so that it serves one attempt. Success
// is read from the auth state after setToken(), and no value means success. It also returns no
// value when the page has gone, which pollOnce() catches by checking the flag before the result.
QCoro::Task<std::optional<QString>> AccountSignInModel::complete() {
    AuthNotifier* auth = providers() ? providers()->auth() : nullptr;
    if (!auth || !m_token) co_return QString::fromLatin1(kSignInFailed);
    const std::shared_ptr<bool> alive = this->alive();
    // The token is stored even when the page goes meanwhile.
    auto setting = auth->setToken(*std::exchange(m_token, std::nullopt));
    co_await setting;
    if (!*alive) co_return std::nullopt;
    const AuthState& state = auth->state();
    if (state.isSignedIn()) co_return std::nullopt;
    co_return state.error && !state.error->empty() ? QString::fromStdString(*state.error)
                                                   : QString::fromLatin1(kSignInFailed);
}

// The address is trimmed but the password is passed on unchanged, since spaces may belong to it.
// m_signingIn blocks a second attempt while one runs.
void AccountSignInModel::signInWithEmail(const QString& email, const QString& password) {
    if (m_signingIn) return;
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || password.isEmpty()) {
        m_emailError = QString::fromLatin1(kMissingFields);
        Q_EMIT emailChanged();
        return;
    }
    m_signingIn = true;
    m_emailError.clear();
    Q_EMIT emailChanged();
    runEmailSignIn(trimmed.toStdString(), password.toStdString());
}

// Runs alongside the code polling. On success finish() stops that polling and m_signingIn stays
// set, so further attempts are ignored; on failure the polling goes on and the form can be used
// again.
QCoro::Task<> AccountSignInModel::runEmailSignIn(std::string email, std::string password) {
    AuthNotifier* auth = providers() ? providers()->auth() : nullptr;
    const std::shared_ptr<bool> alive = this->alive();
    bool ok = false;
    if (auth) {
        try {
            auto signingIn = auth->signInWithEmail(std::move(email), std::move(password));
            ok = co_await signingIn;
        } catch (const std::exception& e) {
            qWarning().noquote() << "[auth] e-mail sign-in failed:" << e.what();
        }
    }
    if (!*alive) co_return;
    if (ok) {
        finish();
        Q_EMIT succeeded(false);
        co_return;
    }
    // The auth state's own message is preferred, also after an exception; an absent or empty one
    // gives the general failure text.
    const std::optional<std::string> stateError = auth ? auth->state().error : std::nullopt;
    m_emailError = stateError && !stateError->empty() ? QString::fromStdString(*stateError)
                                                      : QString::fromLatin1(kSignInFailed);
    m_signingIn = false;
    Q_EMIT emailChanged();
}

// ---- AnilistLinkModel ---------------------------------------------------------------------

AnilistLinkModel::AnilistLinkModel(QObject* parent) : DeviceCodeModel(parent) {}

QVariantMap AnilistLinkModel::texts() const {
    QVariantMap out = localizedTexts(kLinkTexts, locale());
    out.insert(QStringLiteral("startError"), startErrorText());
    return out;
}

QString AnilistLinkModel::startErrorText() const { return pick(kStartError, locale()); }
QString AnilistLinkModel::expiredText() const { return pick(kExpired, locale()); }

QCoro::Task<std::optional<DeviceCodeModel::Code>> AnilistLinkModel::requestCode() {
    AnilistAuthNotifier* anilist = providers() ? providers()->anilist() : nullptr;
    if (!anilist) co_return std::nullopt;
    auto starting = anilist->startDeviceLink();
    const std::optional<AniListDeviceCode> started = co_await starting;
    if (!started) co_return std::nullopt;
    Code code;
    code.deviceCode = started->deviceCode;
    code.userCode = QString::fromStdString(started->userCode);
    code.verificationUri = QString::fromStdString(started->verificationUri);
    code.qrText = QString::fromStdString(
        started->verificationUriComplete.empty() ? started->verificationUri : started->verificationUriComplete);
    // An interval of 0 or 1 s is raised to 2000 ms, while 5 s gives 5000 ms. No lifetime is set
    // here, so the end of the code is learnt from poll().
    code.periodMs = std::max(started->interval * 1000, kAnilistMinPeriodMs);
    co_return code;
}

QCoro::Task<DeviceCodeModel::PollAnswer> AnilistLinkModel::poll(std::string deviceCode) {
    AnilistAuthNotifier* anilist = providers() ? providers()->anilist() : nullptr;
    if (!anilist) co_return PollAnswer::pending;
    auto polling = anilist->pollDeviceLink(std::move(deviceCode));
    const AniListDevicePollResult result = co_await polling;
    // Without a default label a compiler can warn when a new status is not handled; such a value
    // would count as pending. Only the status is passed on here, with no token kept for a later
    // step.
    switch (result.status) {
        case AniListDevicePollStatus::success: co_return PollAnswer::success;
        case AniListDevicePollStatus::expired: co_return PollAnswer::expired;
        case AniListDevicePollStatus::pending: break;
    }
    co_return PollAnswer::pending;
}

}  // namespace zelvik::app
