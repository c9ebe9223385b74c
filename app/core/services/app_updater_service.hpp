// The application updater: reads the update feed's signed manifest, compares versions, downloads
// the package for this platform into the updater's private folder, checks its SHA-256 and hands
// it to the installer. The manifest counts only when its detached Ed25519 signature
// ("version.json.sig", base64) verifies under the pinned public key.
//
// Calling order of an update dialog: checkForUpdate; downloadUpdate with the manifest's
// kUpdatePlatform entry; verifyChecksum with its sha256; installUpdate only when that gave true.
#pragma once

#include "core/api/api_client.hpp"
#include "core/platform/update_installer.hpp"
#include "core/storage/hive_storage/app_settings.hpp"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvik::app {

class SettingsNotifier;

// The platform entry this build installs.
inline constexpr const char* kUpdatePlatform = "linux";

struct UpdatePlatformInfo {
    std::string url;
    std::string sha256;  // hex
    std::int64_t size = 0;
    std::string filename;
    std::optional<std::string> dmgUrl = std::nullopt;
    std::optional<std::string> zipUrl = std::nullopt;

    // {"url", "sha256", "size", "filename"}, then "dmgUrl" and "zipUrl" when present.
    boost::json::object toJson() const;
    // Absent texts empty, absent size 0; throws std::invalid_argument on a wrong type.
    static UpdatePlatformInfo fromJson(const boost::json::object& map);
    bool operator==(const UpdatePlatformInfo&) const = default;
};

struct UpdateManifest {
    std::string version = "0.0.0";
    std::int64_t buildNumber = 1;
    std::string changelog;
    std::map<std::string, UpdatePlatformInfo> platforms;  // entries that were objects

    // Throws std::invalid_argument on a wrong type.
    static UpdateManifest fromJson(const boost::json::object& map);
};

enum class UpdateCheckStatus { upToDate, updateAvailable, skipped, error };

struct UpdateCheckResult {
    UpdateCheckStatus status = UpdateCheckStatus::upToDate;
    std::optional<UpdateManifest> manifest;
    std::optional<std::string> error;
};

// 1, 0 or -1: dotted versions compared by their first three whole-number parts (a leading "v"
// and anything from "+" on ignored; a part that is not a number reads 0).
int compareSemVer(std::string_view a, std::string_view b);
bool isNewerVersion(std::int64_t runningBuild, std::string_view runningVersion, std::int64_t manifestBuild,
                    std::string_view manifestVersion);
// A plain file name: not empty, no NUL, "/", "\", "..", line breaks, no leading ".".
bool isValidUpdateFilename(std::string_view name);
// "update-<platform>-<nowMs>" plus the name's extension when it is a dot and 1-10 ASCII letters
// or digits, neither first nor last in the name's last segment.
std::string safeFallbackFilename(std::string_view name, std::int64_t nowMs);

struct AppUpdaterConfig {
    QString manifestUrl;   // the feed's "version.json"
    QByteArray publicKey;  // the pinned Ed25519 key, 32 raw bytes
    QString runningVersion;
    QString runningBuildNumber;
    std::function<std::int64_t()> clock;  // epoch ms; the system clock when empty
    UpdateInstallerHooks installerHooks = systemUpdateInstallerHooks();
};

class AppUpdaterService {
public:
    using Progress = std::function<void(std::int64_t received, std::int64_t total, double fraction)>;

    AppUpdaterService(AppUpdaterConfig config, AppSettings settings, SettingsNotifier* settingsNotifier);

    // Never throws: failures come back as the status error with their text.
    QCoro::Task<UpdateCheckResult> checkForUpdate(bool force = false);
    // Downloads the entry's package into the private folder and answers its path. The address
    // must be https or on the feed's own origin. Throws ApiException or std::runtime_error.
    QCoro::Task<QString> downloadUpdate(std::shared_ptr<CancelToken> cancelToken, Progress progress,
                                        UpdatePlatformInfo entry);
    // Whether the file's SHA-256 is `expected` (hex, any case, blanks around); false for a blank
    // expectation. Never throws for a mismatch; logs it.
    QCoro::Task<bool> verifyChecksum(QString file, std::string expected);
    // Checks the file against the signed entry's digest again, then installs it; inside an
    // installed bundle the program quits. Throws UpdateInstallError.
    QCoro::Task<> installUpdate(QString file, UpdatePlatformInfo entry);
    // An update that failed or was given up: removes the private folder with what was
    // downloaded and unpacked there.
    void discardDownloads();
    QCoro::Task<> skipVersion(std::string version);

    const AppSettings& settings() const { return m_settings; }

private:
    QCoro::Task<QByteArray> fetchManifestBytes(const QString& url);
    std::int64_t now() const;

    AppUpdaterConfig m_config;
    AppSettings m_settings;
    SettingsNotifier* m_settingsNotifier;
    ApiClient m_client;
};

}  // namespace zelvik::app
