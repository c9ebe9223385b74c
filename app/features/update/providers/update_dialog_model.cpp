/*
 * Runs the update dialog: it shows a manifest's details, then downloads, verifies and installs
 * this platform's package, or stores that the version is to be skipped. setManifest supplies the
 * package data and componentComplete the way to reach the updater service, both needed before an
 * update can succeed. runUpdate is a coroutine that moves through its steps and reports by
 * setStatus and stateChanged. dismiss marks the dialog as gone and cancels the token. Since the
 * model may be destroyed during a wait, the coroutines go back to it only through a QPointer.
 */
#include "features/update/providers/update_dialog_model.hpp"

#include "core/api/api_client.hpp"
#include "core/services/app_updater_provider.hpp"
#include "l10n/text_table.hpp"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

#include <cmath>

namespace zelvik::app {

namespace {

// Texts stand in the order English, Vietnamese, Chinese. Placeholders such as {n} and {platform}
// must be spelled the same in all three, because replacing one that isn't found changes nothing
// and raises no error.
constexpr KeyedText kTexts[] = {
    {"close", "Close", "Đóng", "关闭"},
    {"title", "Update Available", "Có bản cập nhật mới", "发现新版本"},
    {"version", "Version {version}", "Phiên bản {version}", "版本 {version}"},
    {"size", "Size: {size}", "Kích thước: {size}", "大小: {size}"},
    {"defaultChangelog", "Performance improvements and bug fixes.", "Cải thiện hiệu năng và sửa lỗi.",
     "性能改进与问题修复。"},
    {"skip", "Skip This Version", "Bỏ qua phiên bản này", "跳过此版本"},
    {"later", "Later", "Để sau", "稍后"},
    {"updateNow", "Update Now", "Cập nhật ngay", "立即更新"},
    {"retry", "Retry", "Thử lại", "重试"},
    {"downloading", "Downloading... {n}%", "Đang tải xuống... {n}%", "正在下载... {n}%"},
    {"verifying", "Verifying package integrity...", "Đang xác minh tính toàn vẹn của gói...", "正在校验安装包完整性..."},
    {"installing", "Installing update...", "Đang cài đặt bản cập nhật...", "正在启动更新安装..."},
    {"noPackage", "No download package available for {platform}.", "Không có gói tải xuống cho {platform}.",
     "暂无适用于 {platform} 的下载包。"},
};

// Thrown as an exception text and shown as the error as it stands, in English whatever the locale.
constexpr const char* kChecksumMismatch = "Package integrity verification failed (SHA-256 mismatch).";
constexpr const char* kDismissed = "Dialog dismissed";

}  // namespace

// Divides by 1024 until the value is below it or GB is reached: 1536 gives "1.5 KB", and 5 TB
// stays in GB as "5120.0 GB". Zero and negative sizes give "0 B".
QString formatFileSize(std::int64_t bytes) {
    if (bytes < 1) return QStringLiteral("0 B");
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

// Takes the lead and the white space after it away: "Exception: timed out" becomes "timed out". A
// text with the word further in is left alone.
QString withoutExceptionLead(const QString& text) {
    static const QLatin1String kLead("Exception:");
    if (!text.startsWith(kLead)) return text;
    qsizetype at = kLead.size();
    while (at < text.size() && text.at(at).isSpace()) ++at;
    return text.mid(at);
}

UpdateDialogModel::UpdateDialogModel(QObject* parent) : QObject(parent) {}

// Cancels a running download and makes shown() false. The QPointers are not yet null while this
// destructor runs, so the flag set by dismiss is what keeps callbacks out.
UpdateDialogModel::~UpdateDialogModel() { dismiss(); }

void UpdateDialogModel::componentComplete() {
    // A source that is already set is kept.
    if (m_source) return;
    if (AppUpdaterProvider* provider = AppUpdaterProvider::of(qmlEngine(this)))
        m_source = [provider = QPointer<AppUpdaterProvider>(provider)] {
            // Asked anew for each operation, so the service is the provider's current one, or null
            // once the provider is gone.
            return provider ? provider->service() : nullptr;
        };
}

void UpdateDialogModel::setManifest(const QVariantMap& manifest) {
    m_manifestMap = manifest;
    m_manifest = AppUpdaterProvider::manifestFromVariant(manifest);
    Q_EMIT manifestChanged();
}

void UpdateDialogModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
}

QString UpdateDialogModel::text(const char* key) const { return localizedText(kTexts, key, m_locale); }

QVariantMap UpdateDialogModel::texts() const { return localizedTexts(kTexts, m_locale); }

// Returns a copy, so runUpdate keeps working on the package it started with even if setManifest
// replaces the manifest during a wait.
std::optional<UpdatePlatformInfo> UpdateDialogModel::platformEntry() const {
    const auto it = m_manifest.platforms.find(kUpdatePlatform);
    if (it == m_manifest.platforms.end()) return std::nullopt;
    return it->second;
}

QString UpdateDialogModel::sizeText() const {
    const auto entry = platformEntry();
    return entry && entry->size > 0 ? formatFileSize(entry->size) : QString();
}

QString UpdateDialogModel::changelog() const {
    return m_manifest.changelog.empty() ? text("defaultChangelog") : QString::fromStdString(m_manifest.changelog);
}

QString UpdateDialogModel::formatSize(double bytes) const {
    // Converting NaN or infinity to an integer is undefined, so both count as 0 and show as "0 B".
    return formatFileSize(std::isfinite(bytes) ? static_cast<std::int64_t>(bytes) : 0);
}

std::shared_ptr<AppUpdaterService> UpdateDialogModel::service() const { return m_source ? m_source() : nullptr; }

void UpdateDialogModel::setStatus(double progress, QString status) {
    m_downloadProgress = progress;
    m_statusText = std::move(status);
    Q_EMIT stateChanged();
}

void UpdateDialogModel::startUpdate() { runUpdate(); }

QCoro::Task<> UpdateDialogModel::runUpdate() {
    // A second start during an update is ignored, and so is one after dismiss.
    if (m_isUpdating || !m_shown) co_return;
    // 1. This platform's package.
    const std::optional<UpdatePlatformInfo> entry = platformEntry();
    // A blank address counts as no package. This ends before the busy flag is set, so the update
    // can be started again.
    if (!entry || QString::fromStdString(entry->url).trimmed().isEmpty()) {
        m_errorText = text("noPackage").replace(QLatin1String("{platform}"), QLatin1String(kUpdatePlatform));
        Q_EMIT stateChanged();
        co_return;
    }
    // 2. Busy, in one change, with a new token.
    auto token = CancelToken::create();
    // Kept as a member so that dismiss can reach the attempt in progress.
    m_cancelToken = token;
    ++m_attempts;
    m_isUpdating = true;
    m_installerReturned = false;
    m_errorText.reset();
    // setStatus emits the signal for all the fields set above it, so it has to come last.
    setStatus(0, text("downloading").replace(QLatin1String("{n}"), QStringLiteral("0")));

    QPointer<UpdateDialogModel> self(this);
    // Tests the pointer before the flag. After the first wait, members may be reached only through
    // `self` and only when this is true; the steps themselves use locals.
    auto shown = [self] { return self && self->m_shown; };
    // Holding the shared pointer keeps the service alive through all the waits, whatever happens
    // to the provider.
    const std::shared_ptr<AppUpdaterService> updater = service();
    try {
        if (!updater) throw std::runtime_error("No application updater");
        // 3. Download, reporting progress while shown.
        auto progress = [self, shown](std::int64_t, std::int64_t, double fraction) {
            if (!shown()) return;
            // Rounded down, so 100% doesn't appear early: a fraction of 0.456 shows 45 and 0.999
            // shows 99.
            const int percent = static_cast<int>(std::floor(fraction * 100));
            self->setStatus(fraction, self->text("downloading").replace(QLatin1String("{n}"), QString::number(percent)));
        };
        auto downloading = updater->downloadUpdate(token, progress, *entry);
        const QString file = co_await downloading;
        // 4.-5. The digest: once the file is here, the rest runs even if the dialog has gone.
        if (shown()) self->setStatus(self->m_downloadProgress, self->text("verifying"));
        auto verifying = updater->verifyChecksum(file, entry->sha256);
        // Throwing skips the install step and leads to the catch block, which discards the file.
        if (!co_await verifying) throw std::runtime_error(kChecksumMismatch);
        // 6. The installer ends the program when it replaces it; else it comes back.
        if (shown()) self->setStatus(self->m_downloadProgress, self->text("installing"));
        auto installing = updater->installUpdate(file, *entry);
        co_await installing;
        if (shown()) {
            self->m_installerReturned = true;
            Q_EMIT self->stateChanged();
        }
    } catch (const std::exception& e) {
        // Nothing of a failed or given-up attempt is kept: a new one downloads again.
        if (updater) updater->discardDownloads();
        // 7. Shown only while the dialog is.
        if (!shown()) co_return;
        // Cleared before the signal, so a handler that sees the error can start the next attempt.
        self->m_isUpdating = false;
        self->m_errorText = withoutExceptionLead(QString::fromUtf8(e.what()));
        Q_EMIT self->stateChanged();
    }
}

void UpdateDialogModel::skipVersion(const QJSValue& done) {
    QPointer<UpdateDialogModel> self(this);
    // The lambda captures nothing on purpose: it is destroyed at the end of this statement, and
    // captures would go with it, while parameters live on in the coroutine until it ends.
    [](QPointer<UpdateDialogModel> self, QJSValue done) -> QCoro::Task<> {
        auto skipping = self->runSkip();
        co_await skipping;
        // runSkip logs a storing error instead of passing it on, so the page's callback runs after
        // such a failure too, but not once the dialog is gone.
        if (self && self->m_shown && done.isCallable()) done.call();
    }(self, done);
}

QCoro::Task<> UpdateDialogModel::runSkip() {
    // A local shared pointer, because the service must outlive the wait even if this model
    // doesn't.
    const std::shared_ptr<AppUpdaterService> updater = service();
    if (!updater) co_return;
    try {
        auto skipping = updater->skipVersion(m_manifest.version);
        co_await skipping;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[update] storing the skipped version failed:" << e.what();
    }
}

void UpdateDialogModel::dismiss() {
    // Set before cancelling, so that anything the cancellation runs at once already finds the
    // dialog gone and leaves its state alone. Calling it again is harmless to the flag, and
    // without an attempt there is no token to cancel.
    m_shown = false;
    if (m_cancelToken) m_cancelToken->cancel(QString::fromLatin1(kDismissed));
}

}  // namespace zelvik::app
