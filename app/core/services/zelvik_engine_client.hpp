// The app's view of the engine: the client interface every service codes against, its one
// implementation over the binding, and engine start-up with the shipped resolver bundle.
#pragma once

#include "zelvik/engine_binding/engine_client_io.hpp"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace zelvik::app {

namespace eb = zelvik::engine_binding;

class OutsideAddressCheck;

class ZelvikEngineClient {
public:
    virtual ~ZelvikEngineClient() = default;
    virtual QCoro::Task<std::vector<eb::SourceDto>> listSources(std::optional<std::string> kind = std::nullopt,
                                                                std::optional<std::string> mediaType = std::nullopt) = 0;
    virtual QCoro::Task<eb::PreparedStream> resolveSource(std::string sourceId, std::optional<std::string> mediaType,
                                                          boost::json::object params) = 0;
    virtual QCoro::Task<boost::json::value> invokeSource(std::string sourceId, boost::json::object params) = 0;
    virtual QCoro::Task<eb::SelectionOutcome> selectFastestStream(std::vector<eb::StreamVariantDto> candidates,
                                                                  eb::StreamSelectionSpeed speed,
                                                                  std::int64_t preferredResolution,
                                                                  std::optional<std::int64_t> budgetMs,
                                                                  std::int64_t stage1Concurrency,
                                                                  eb::SelectionProgress onProgress) = 0;
    virtual QCoro::Task<eb::ProxySessionHandle> preparePlaylistRewrite(
        std::string playlistBody, std::optional<std::string> sessionId = std::nullopt) = 0;
    virtual QCoro::Task<eb::ProxySessionHandle> prepareMp4Stream(std::string url, eb::Headers headers) = 0;
    // An HLS session whose every fetch the engine makes and guards (the binding's call of that
    // name). Clients without one refuse.
    virtual QCoro::Task<eb::ProxySessionHandle> prepareHlsSession(std::string upstreamUrl, eb::Headers headers);
    virtual QCoro::Task<> closeSession(std::string sessionId) = 0;
    virtual QCoro::Task<std::string> convertSubtitle(std::string bytes) = 0;
    virtual QCoro::Task<std::vector<eb::IptvChannelDto>> parseIptvM3u(std::string text) = 0;
    virtual QCoro::Task<eb::SyncAllResult> syncAll() = 0;
};

// Forwards every operation unchanged to the binding; the local URLs of the sessions it answers
// admit the engine proxy's origin to `addressCheck`, when one is given.
class ZelvikEngineClientAdapter : public ZelvikEngineClient {
public:
    explicit ZelvikEngineClientAdapter(std::shared_ptr<eb::ZelvikEngine> engine,
                                       std::shared_ptr<OutsideAddressCheck> addressCheck = nullptr);
    ~ZelvikEngineClientAdapter() override;
    QCoro::Task<std::vector<eb::SourceDto>> listSources(std::optional<std::string> kind,
                                                        std::optional<std::string> mediaType) override;
    QCoro::Task<eb::PreparedStream> resolveSource(std::string sourceId, std::optional<std::string> mediaType,
                                                  boost::json::object params) override;
    QCoro::Task<boost::json::value> invokeSource(std::string sourceId, boost::json::object params) override;
    QCoro::Task<eb::SelectionOutcome> selectFastestStream(std::vector<eb::StreamVariantDto> candidates,
                                                          eb::StreamSelectionSpeed speed,
                                                          std::int64_t preferredResolution,
                                                          std::optional<std::int64_t> budgetMs,
                                                          std::int64_t stage1Concurrency,
                                                          eb::SelectionProgress onProgress) override;
    QCoro::Task<eb::ProxySessionHandle> preparePlaylistRewrite(std::string playlistBody,
                                                               std::optional<std::string> sessionId) override;
    QCoro::Task<eb::ProxySessionHandle> prepareMp4Stream(std::string url, eb::Headers headers) override;
    QCoro::Task<eb::ProxySessionHandle> prepareHlsSession(std::string upstreamUrl, eb::Headers headers) override;
    QCoro::Task<> closeSession(std::string sessionId) override;
    QCoro::Task<std::string> convertSubtitle(std::string bytes) override;
    QCoro::Task<std::vector<eb::IptvChannelDto>> parseIptvM3u(std::string text) override;
    QCoro::Task<eb::SyncAllResult> syncAll() override;

private:
    void admit(const std::string& localUrl);

    std::shared_ptr<eb::ZelvikEngine> m_engine;
    std::shared_ptr<OutsideAddressCheck> m_addressCheck;
};

// The application's assets, by key ("assets/resolvers/v3/vod/manifest.json").
class AssetBundle {
public:
    virtual ~AssetBundle() = default;
    virtual std::vector<std::string> keys() const = 0;
    // Raises when the asset does not exist or cannot be read.
    virtual QByteArray load(const std::string& key) const = 0;
};

// The assets compiled into the app's resources.
class ResourceAssetBundle : public AssetBundle {
public:
    std::vector<std::string> keys() const override;
    QByteArray load(const std::string& key) const override;
};

inline constexpr const char* kResolverAssetPrefix = "assets/resolvers/v3/";
inline constexpr const char* kVodManifestAsset = "assets/resolvers/v3/vod/manifest.json";

struct EngineStartOptions {
    QString applicationSupportDirectory;  // empty when the platform has none
    std::string libraryPath;              // the engine library beside the executable
    std::shared_ptr<const AssetBundle> assets;
    std::string edgeBaseUrl;              // the configured edge content service; empty: the build's
};

// Copies the shipped resolver bundle under `applicationSupportDirectory` unless the copy's
// vod manifest already equals the shipped one; returns the bundle directory. Raises on any
// file or asset error.
QString materializeBundledAssets(const QString& applicationSupportDirectory, const AssetBundle& assets);

// Prepares the directories and starts the engine; null, after one log line, on any failure.
// The client admits the engine proxy's origin to `addressCheck`.
std::shared_ptr<ZelvikEngineClient> initZelvikEngine(const EngineStartOptions& options,
                                                     std::shared_ptr<OutsideAddressCheck> addressCheck = nullptr);

// The app's debug log.
void engineLog(const std::string& line);

}  // namespace zelvik::app
