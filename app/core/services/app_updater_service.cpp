/*
 * Runs the updater's work as coroutines on one HTTP client. A check fetches manifest and
 * signature, verifies the raw bytes before parsing them, and then compares version, build, skipped
 * version and platform entry to pick a status; a standard exception on that path is logged and
 * becomes the status error. Download, checksum and install are separate steps, linked by the
 * private work folder and the manifest entry the caller passes along, and installing repeats the
 * checksum itself. The settings are a copy held since construction, so a version skipped through
 * skipVersion() does not alter what this object compares against.
 */
#include "core/services/app_updater_service.hpp"

#include "core/models/json_text.hpp"
#include "core/platform/file_digest.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"

#include <zelvik/security/verify.hpp>

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

namespace zelvik::app {
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

const json::value* member(const json::object& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->value();
}

// Absent and null both give the fallback, while a value of another type throws; inside
// checkForUpdate() that throw becomes the status error.
std::string textOr(const json::object& map, const char* key, std::string fallback) {
    const json::value* v = member(map, key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_string()) throw std::invalid_argument(std::string("Invalid version manifest: \"") + key + "\" is not a text");
    return std::string(v->get_string());
}

std::int64_t wholeOr(const json::object& map, const char* key, std::int64_t fallback) {
    const json::value* v = member(map, key);
    if (!v || v->is_null()) return fallback;
    if (auto whole = wholeNumber(*v)) return *whole;
    throw std::invalid_argument(std::string("Invalid version manifest: \"") + key + "\" is not a number");
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A whole number with an optional sign, else 0.
std::int64_t versionPart(std::string_view part) {
    // std::from_chars accepts a minus but no plus sign, so the plus is removed by hand.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must fill the whole part: "3rc" reads 0, not 3, and so does a value too large for
    // 64 bits.
    if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return 0;
    return value;
}

// "v1.10.2+7" loses the "v" and "+7" and gives {1, 10, 2}; missing parts stay 0, so "2.1" gives
// {2, 1, 0}.
std::array<std::int64_t, 3> versionParts(std::string_view version) {
    if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    version = version.substr(0, version.find('+'));
    std::array<std::int64_t, 3> parts{0, 0, 0};
    std::size_t index = 0;
    while (index < 3) {
        const auto dot = version.find('.');
        parts[index++] = versionPart(version.substr(0, dot));
        // Must leave before the next line: npos + 1 wraps to 0, so nothing would be removed and
        // "5" would read as {5, 5, 5}.
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

void log(const std::string& line) { updaterLog(line); }

// Its own client: no default User-Agent, no retry rule, a longer wait for package bytes.
ClientOptions updaterClientOptions() {
    ClientOptions options;
    options.connectTimeout = std::chrono::milliseconds(15s);
    options.receiveTimeout = std::chrono::milliseconds(60s);
    options.maxReplyBytes = kJsonReplyLimit;  // the manifest; downloads go to their file unlimited
    return options;
}

}  // namespace

json::object UpdatePlatformInfo::toJson() const {
    json::object o{{"url", url}, {"sha256", sha256}, {"size", size}, {"filename", filename}};
    if (dmgUrl) o["dmgUrl"] = *dmgUrl;
    if (zipUrl) o["zipUrl"] = *zipUrl;
    return o;
}

UpdatePlatformInfo UpdatePlatformInfo::fromJson(const json::object& map) {
    UpdatePlatformInfo info;
    info.url = textOr(map, "url", "");
    info.sha256 = textOr(map, "sha256", "");
    info.size = wholeOr(map, "size", 0);
    info.filename = textOr(map, "filename", "");
    // Set only when present and not null, so that toJson() leaves an absent address out instead of
    // writing an empty one.
    if (const json::value* v = member(map, "dmgUrl"); v && !v->is_null()) info.dmgUrl = textOr(map, "dmgUrl", "");
    if (const json::value* v = member(map, "zipUrl"); v && !v->is_null()) info.zipUrl = textOr(map, "zipUrl", "");
    return info;
}

UpdateManifest UpdateManifest::fromJson(const json::object& map) {
    UpdateManifest m;
    m.version = textOr(map, "version", "0.0.0");
    m.buildNumber = wholeOr(map, "buildNumber", 1);
    m.changelog = textOr(map, "changelog", "");
    if (const json::value* platforms = member(map, "platforms"); platforms && !platforms->is_null()) {
        if (!platforms->is_object()) throw std::invalid_argument("Invalid version manifest: \"platforms\" is not an object");
        // An entry that is not an object is passed over, but a wrong type inside an entry throws
        // and rejects the whole manifest.
        for (const auto& entry : platforms->get_object())
            if (entry.value().is_object())
                m.platforms[std::string(entry.key())] = UpdatePlatformInfo::fromJson(entry.value().get_object());
    }
    return m;
}

// The first differing part decides, compared as numbers: 1.10.0 against 1.9.9 gives 1 because 10 >
// 9.
int compareSemVer(std::string_view a, std::string_view b) {
    const auto pa = versionParts(a), pb = versionParts(b);
    for (std::size_t i = 0; i < 3; ++i) {
        if (pa[i] > pb[i]) return 1;
        if (pa[i] < pb[i]) return -1;
    }
    return 0;
}

// The build number counts only between equal versions: 1.4.0 build 7 is newer than 1.4.0 build 5,
// but 1.3.9 build 99 is not.
bool isNewerVersion(std::int64_t runningBuild, std::string_view runningVersion, std::int64_t manifestBuild,
                    std::string_view manifestVersion) {
    const int c = compareSemVer(manifestVersion, runningVersion);
    return c > 0 || (c == 0 && runningBuild < manifestBuild);
}

// downloadUpdate() joins the name to the private folder with "/", so a separator or ".." could
// place the file elsewhere. ".." is refused anywhere in the name, so "a..b" fails too.
bool isValidUpdateFilename(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.front() == '.') return false;
    if (name.find('\0') != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
    return name.find_first_of("/\\\n\r") == std::string_view::npos;
}

std::string safeFallbackFilename(std::string_view name, std::int64_t nowMs) {
    const auto slash = name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::string extension;
    const auto dot = last.rfind('.');
    // With nowMs 1000, "pkg/app.tar.gz" gives "update-linux-1000.gz": only the text after the last
    // dot is kept. A dot at the start or end, as in ".cache" or "app.", gives no extension.
    if (dot != std::string_view::npos && dot != 0 && dot != last.size() - 1) {
        const std::string_view ext = last.substr(dot + 1);
        const bool plain = ext.size() <= 10 && std::all_of(ext.begin(), ext.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                           });
        if (plain) extension = "." + std::string(ext);
    }
    return "update-" + std::string(kUpdatePlatform) + "-" + std::to_string(nowMs) + extension;
}

AppUpdaterService::AppUpdaterService(AppUpdaterConfig config, AppSettings settings, SettingsNotifier* settingsNotifier)
    : m_config(std::move(config)),
      m_settings(std::move(settings)),
      m_settingsNotifier(settingsNotifier),
      m_client(updaterClientOptions()) {}

std::int64_t AppUpdaterService::now() const {
    return m_config.clock ? m_config.clock() : QDateTime::currentMSecsSinceEpoch();
}

// url is a reference, and checkForUpdate() passes a temporary for the signature. QCoro tasks start
// running at the call, so the copy into the request is made before the first suspension; url must
// not be read after the co_await.
QCoro::Task<QByteArray> AppUpdaterService::fetchManifestBytes(const QString& url) {
    RequestOptions request;
    request.path = url;
    // Makes caches ask the server again, since an old manifest paired with a newer signature would
    // fail verification.
    request.headers.emplace_back("Cache-Control", "no-cache");
    auto fetching = m_client.fetch(std::move(request));
    ApiResponse response = co_await fetching;
    co_return response.body;
}

QCoro::Task<UpdateCheckResult> AppUpdaterService::checkForUpdate(bool force) {
    try {
        // 1. The running version; a build number that is not whole counts as 1.
        const std::string runningVersion = m_config.runningVersion.toStdString();
        bool whole = false;
        std::int64_t runningBuild = m_config.runningBuildNumber.toLongLong(&whole);
        if (!whole) runningBuild = 1;

        // 2. The manifest and its signature, each fetched afresh.
        auto fetching = fetchManifestBytes(m_config.manifestUrl);
        const QByteArray bytes = co_await fetching;
        QUrl signatureUrl(m_config.manifestUrl);
        // Extends the path and not the whole text, so a query stays behind it: "version.json?a=1"
        // becomes "version.json.sig?a=1".
        signatureUrl.setPath(signatureUrl.path() + QStringLiteral(".sig"));
        QByteArray signatureText;
        try {
            auto signing = fetchManifestBytes(signatureUrl.toString());
            signatureText = co_await signing;
        } catch (const ApiException& e) {
            throw std::runtime_error(std::string("Update manifest signature is missing: ") + e.what());
        }
        // Must come before the key is used below, where a view of exactly 32 bytes is taken
        // whatever the array holds.
        if (m_config.publicKey.size() != 32) throw std::runtime_error("No update signing key is configured");
        // Trimming drops the line break that often ends a text file; the abort option makes other
        // stray characters an error instead of ignoring them.
        const auto signature = QByteArray::fromBase64Encoding(signatureText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        // A true result from verify_ed25519() means failure. The signature covers the bytes as
        // received, so they are checked before parsing and must not be altered.
        if (!signature ||
            security::verify_ed25519(std::string_view(m_config.publicKey.constData(), 32),
                                     std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                     std::string_view(signature.decoded.constData(),
                                                      static_cast<std::size_t>(signature.decoded.size()))))
            throw std::runtime_error("Update manifest signature is invalid");

        // 3. A JSON object, or a JSON text holding one.
        boost::system::error_code ec;
        json::value body = json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), ec);
        // Unwraps one level only: a text holding "{...}" is parsed again, while a text within a
        // text is refused below.
        if (!ec && body.is_string()) body = json::parse(body.get_string(), ec);
        if (ec || !body.is_object()) throw std::runtime_error("Invalid version manifest response format");

        // 4-8.
        UpdateManifest manifest = UpdateManifest::fromJson(body.get_object());
        if (!isNewerVersion(runningBuild, runningVersion, manifest.buildNumber, manifest.version))
            co_return UpdateCheckResult{UpdateCheckStatus::upToDate, std::move(manifest), std::nullopt};
        // Compared as exact text, so a skipped "1.4.0" does not cover "v1.4.0"; a later version is
        // offered again.
        if (!force && m_settings.skippedUpdateVersion == manifest.version)
            co_return UpdateCheckResult{UpdateCheckStatus::skipped, std::move(manifest), std::nullopt};
        if (auto it = manifest.platforms.find(kUpdatePlatform);
            it != manifest.platforms.end() && !trimmed(it->second.url).empty())
            co_return UpdateCheckResult{UpdateCheckStatus::updateAvailable, std::move(manifest), std::nullopt};
        log("[AppUpdater] Newer version " + manifest.version + " is available but manifest has no download URL for platform \"" +
            kUpdatePlatform + "\". Reporting up-to-date to suppress an un-installable update.");
        co_return UpdateCheckResult{UpdateCheckStatus::upToDate, std::move(manifest), std::nullopt};
    } catch (const std::exception& e) {
        // 9.
        log(std::string("[AppUpdater] Error checking for updates: ") + e.what());
        co_return UpdateCheckResult{UpdateCheckStatus::error, std::nullopt, std::string(e.what())};
    }
}

QCoro::Task<QString> AppUpdaterService::downloadUpdate(std::shared_ptr<CancelToken> cancelToken, Progress progress,
                                                        UpdatePlatformInfo entry) {
    // The package address is not covered by a digest of its own: only https, or the feed itself.
    const QUrl url(QString::fromStdString(trimmed(entry.url)));
    const QUrl feed(m_config.manifestUrl);
    // Ports are compared with the scheme's default filled in, so an address without a port equals
    // one naming 443 under https. The result matters only for schemes other than https, such as a
    // plain http feed serving its own packages.
    const bool sameOrigin = url.scheme() == feed.scheme() && url.host() == feed.host() &&
                            url.port(url.scheme() == QLatin1String("https") ? 443 : 80) ==
                                feed.port(feed.scheme() == QLatin1String("https") ? 443 : 80);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && !sameOrigin))
        throw std::runtime_error("Update package address must use https or the update feed's own address");

    // 1. A plain file name, else a generated one.
    std::string name = entry.filename;
    if (name.empty() || !isValidUpdateFilename(name)) {
        log("[AppUpdater] Rejecting unsafe manifest filename: " + (name.empty() ? std::string("<empty>") : name) +
            ". Using generated safe name.");
        name = safeFallbackFilename(name, now());
    }
    // 2. In the private folder; an earlier file of that name goes first.
    const QString folder = updateWorkDirectory();
    if (folder.isEmpty()) throw std::runtime_error("Failed to create the private update folder");
    const QString target = folder + QLatin1Char('/') + QString::fromStdString(name);
    QFile::remove(target);
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("Failed to create the update file: " + file.errorString().toStdString());

    // 3. Streamed to the file, with progress.
    RequestOptions request;
    request.path = url.toString();
    request.cancelToken = std::move(cancelToken);
    // A short write, as on a full disk, answers false. The sink refers to the local file, which
    // stays alive in the coroutine frame until the fetch has ended.
    request.bodySink = [&file](const QByteArray& piece) { return file.write(piece) == piece.size(); };
    request.onReceiveProgress = [progress](qint64 received, qint64 total) {
        if (!progress) return;
        // 50 of 200 bytes give 0.25; an unknown or zero total gives 0, and more bytes than
        // announced stay at 1.
        const double fraction = total >= 1 ? std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0) : 0.0;
        progress(received, total, fraction);
    };
    try {
        auto fetching = m_client.fetch(std::move(request));
        co_await fetching;
    } catch (...) {
        // Closed and removed before rethrowing, so that a failed transfer leaves no partial
        // package under this name.
        file.close();
        QFile::remove(target);
        throw;
    }
    // Closing flushes buffered bytes; verifyChecksum() reads the file by path and needs them
    // there.
    file.close();
    co_return target;
}

QCoro::Task<bool> AppUpdaterService::verifyChecksum(QString file, std::string expected) {
    // The manifest's digest is folded to lower case, so the match relies on the file digest being
    // lower-case hex.
    const std::string want = lower(trimmed(expected));
    if (want.empty()) {
        log("[AppUpdater] Rejecting update: the manifest gives no SHA-256 checksum.");
        co_return false;
    }
    std::string got;
    try {
        auto hashing = sha256FileHexAsync(file);
        got = co_await hashing;
    } catch (const std::exception& e) {
        log(std::string("[AppUpdater] Cannot compute SHA-256 of the update: ") + e.what());
        co_return false;
    }
    if (got != want) {
        log("[AppUpdater] SHA-256 mismatch! Expected: " + want + ", got: " + got);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> AppUpdaterService::installUpdate(QString file, UpdatePlatformInfo entry) {
    // The file sat in a folder between the check and now: it must still be what was signed.
    auto checking = verifyChecksum(file, entry.sha256);
    if (!co_await checking) throw UpdateInstallError("Update package does not match its signed checksum.");
    const QString folder = updateWorkDirectory();
    if (folder.isEmpty()) throw UpdateInstallError("Failed to create the private update folder");
    UpdateInstaller installer(m_config.installerHooks);
    auto installing = installer.install(file, folder);
    co_await installing;
}

void AppUpdaterService::discardDownloads() { removeUpdateWorkDirectory(); }

QCoro::Task<> AppUpdaterService::skipVersion(std::string version) {
    // Without a notifier there is nowhere to store the choice, and the call does nothing.
    if (!m_settingsNotifier) co_return;
    auto saving = m_settingsNotifier->setSkippedUpdateVersion(std::move(version));
    co_await saving;
}

}  // namespace zelvik::app
