/*
 * Starts the engine and wraps it for the app. initZelvikEngine drives the start:
 * materializeBundledAssets copies the resolver files from the app's resources to disk, the engine
 * is started on that directory and a cache directory, and an adapter around it is returned.
 * Afterwards, replies that carry a session's proxy URL pass through admit before the caller gets
 * them, so the address check already knows the origin when the URL is used. The file helpers
 * report failure by throwing, and start-up turns those exceptions into a log line and a null
 * client.
 */
#include "core/services/zelvik_engine_client.hpp"

#include "core/net/outside_address_check.hpp"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace zelvik::app {

// noquote keeps Qt from wrapping the text in quotation marks and escaping characters in it.
void engineLog(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

QCoro::Task<eb::ProxySessionHandle> ZelvikEngineClient::prepareHlsSession(std::string, eb::Headers) {
    // The unreachable co_return below makes this function a coroutine. The exception is therefore
    // stored in the task and reaches the caller at co_await, not at the call itself.
    throw eb::ZelvikEngineException("this engine client has no HLS sessions");
    co_return eb::ProxySessionHandle{};
}

// --- adapter -------------------------------------------------------------------------------
// Plain forwarding where no reply names a proxy URL: the binding's own tasks are handed back as
// they are. Replies with a session teach the address check the proxy's local origin.

ZelvikEngineClientAdapter::ZelvikEngineClientAdapter(std::shared_ptr<eb::ZelvikEngine> engine,
                                                     std::shared_ptr<OutsideAddressCheck> addressCheck)
    : m_engine(std::move(engine)), m_addressCheck(std::move(addressCheck)) {}

ZelvikEngineClientAdapter::~ZelvikEngineClientAdapter() = default;

// Does nothing without an address check or for an empty URL, so callers can pass a handle's
// localUrl without testing it first.
void ZelvikEngineClientAdapter::admit(const std::string& localUrl) {
    if (m_addressCheck && !localUrl.empty()) m_addressCheck->admitEngineOrigin(QString::fromStdString(localUrl));
}

QCoro::Task<std::vector<eb::SourceDto>> ZelvikEngineClientAdapter::listSources(std::optional<std::string> kind,
                                                                              std::optional<std::string> mediaType) {
    return m_engine->listSources(std::move(kind), std::move(mediaType));
}
QCoro::Task<eb::PreparedStream> ZelvikEngineClientAdapter::resolveSource(std::string sourceId,
                                                                         std::optional<std::string> mediaType,
                                                                         boost::json::object params) {
    // The coroutine uses the adapter's members again after the wait, so the adapter must outlive
    // the task. The same holds for the other calls here that co_await a reply.
    auto resolving = m_engine->resolveSource(std::move(sourceId), std::move(mediaType), std::move(params));
    eb::PreparedStream stream = co_await resolving;
    // A stream without a session id is returned as it is, and its origin is not admitted.
    if (stream.sessionId) admit(stream.url);
    co_return stream;
}
QCoro::Task<boost::json::value> ZelvikEngineClientAdapter::invokeSource(std::string sourceId,
                                                                        boost::json::object params) {
    return m_engine->invokeSource(std::move(sourceId), std::move(params));
}
QCoro::Task<eb::SelectionOutcome> ZelvikEngineClientAdapter::selectFastestStream(
    std::vector<eb::StreamVariantDto> candidates, eb::StreamSelectionSpeed speed, std::int64_t preferredResolution,
    std::optional<std::int64_t> budgetMs, std::int64_t stage1Concurrency, eb::SelectionProgress onProgress) {
    auto selecting = m_engine->selectFastestStream(std::move(candidates), speed, preferredResolution, budgetMs,
                                                   stage1Concurrency, std::move(onProgress));
    eb::SelectionOutcome outcome = co_await selecting;
    // Same rule as in resolveSource: only an outcome with a session id has its URL's origin
    // admitted.
    if (outcome.sessionId) admit(outcome.url);
    co_return outcome;
}
QCoro::Task<eb::ProxySessionHandle> ZelvikEngineClientAdapter::preparePlaylistRewrite(
    std::string playlistBody, std::optional<std::string> sessionId) {
    auto preparing = m_engine->preparePlaylistRewrite(std::move(playlistBody), std::move(sessionId));
    eb::ProxySessionHandle handle = co_await preparing;
    // The reply here is itself a session handle, so there is no session id to test first. The
    // origin is admitted before co_return, ahead of the caller's first use of the URL.
    admit(handle.localUrl);
    co_return handle;
}
QCoro::Task<eb::ProxySessionHandle> ZelvikEngineClientAdapter::prepareMp4Stream(std::string url,
                                                                               eb::Headers headers) {
    auto preparing = m_engine->prepareMp4Stream(std::move(url), std::move(headers));
    eb::ProxySessionHandle handle = co_await preparing;
    admit(handle.localUrl);
    co_return handle;
}
QCoro::Task<eb::ProxySessionHandle> ZelvikEngineClientAdapter::prepareHlsSession(std::string upstreamUrl,
                                                                                eb::Headers headers) {
    auto preparing = m_engine->prepareHlsSession(std::move(upstreamUrl), std::move(headers));
    eb::ProxySessionHandle handle = co_await preparing;
    admit(handle.localUrl);
    co_return handle;
}
QCoro::Task<> ZelvikEngineClientAdapter::closeSession(std::string sessionId) {
    return m_engine->closeSession(std::move(sessionId));
}
QCoro::Task<std::string> ZelvikEngineClientAdapter::convertSubtitle(std::string bytes) {
    return m_engine->convertSubtitle(std::move(bytes));
}
QCoro::Task<std::vector<eb::IptvChannelDto>> ZelvikEngineClientAdapter::parseIptvM3u(std::string text) {
    return m_engine->parseIptvM3u(std::move(text));
}
QCoro::Task<eb::SyncAllResult> ZelvikEngineClientAdapter::syncAll() { return m_engine->syncAll(); }

// --- assets ------------------------------------------------------------------------------

std::vector<std::string> ResourceAssetBundle::keys() const {
    std::vector<std::string> out;
    // Walks the resource tree recursively and yields files only. The order is unspecified, so
    // callers must not rely on it. An entry ":/assets/a/b.json" becomes the key "assets/a/b.json".
    QDirIterator it(QStringLiteral(":/assets"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out.push_back(it.next().mid(2).toStdString());  // drop ":/"
    return out;
}

QByteArray ResourceAssetBundle::load(const std::string& key) const {
    // Puts back the ":/" that keys() removed, so a key from there opens the same resource.
    QFile file(QStringLiteral(":/") + QString::fromStdString(key));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("unable to load asset: " + key);
    return file.readAll();
}

namespace {

// mkpath creates missing parents too and succeeds when the directory already exists, so repeated
// starts pass.
void makePath(const QString& path) {
    if (!QDir().mkpath(path)) throw std::runtime_error("cannot create directory " + path.toStdString());
}

// QSaveFile writes to a temporary file and renames it over the target on commit. If opening,
// writing or committing fails, the earlier content of the target stays and the exception reports
// the error.
void writeFile(const QString& path, const QByteArray& bytes) {
    makePath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

}  // namespace

QString materializeBundledAssets(const QString& applicationSupportDirectory, const AssetBundle& assets) {
    const QString bundledDir = applicationSupportDirectory + QStringLiteral("/zelvik_engine/bundled");
    makePath(bundledDir);
    // Loaded before the copy is inspected, so a bundle without its manifest throws before a file
    // is written.
    const QByteArray shippedManifest = assets.load(kVodManifestAsset);
    const QString manifestCopy = bundledDir + QStringLiteral("/vod/manifest.json");
    QFile existing(manifestCopy);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + manifestCopy.toStdString());
        // The comparison is byte for byte and covers the manifest alone. A changed resolver file
        // reaches an existing installation only when the manifest's bytes change with it.
        if (existing.readAll() == shippedManifest) return bundledDir;
    }
    const std::string prefix = kResolverAssetPrefix;
    // The vod manifest decides whether a later start copies again, so it goes last: a copy
    // cut short is completed at the next start.
    for (const std::string& key : assets.keys()) {
        // rfind with position 0 matches only at the start of the key, which makes it a prefix
        // test. The manifest is skipped here because it is written after the loop.
        if (key.rfind(prefix, 0) != 0 || key == kVodManifestAsset) continue;
        // Cutting the prefix keeps the subdirectories: "assets/resolvers/v3/vod/x.json" is written
        // to "vod/x.json" under the bundle directory, the layout manifestCopy also follows.
        // writeFile creates the missing folders.
        writeFile(bundledDir + QLatin1Char('/') + QString::fromStdString(key.substr(prefix.size())), assets.load(key));
    }
    writeFile(manifestCopy, shippedManifest);
    return bundledDir;
}

std::shared_ptr<ZelvikEngineClient> initZelvikEngine(const EngineStartOptions& options,
                                                     std::shared_ptr<OutsideAddressCheck> addressCheck) {
    try {
        // With an empty directory the paths below would begin at "/zelvik_engine", the file system
        // root, so the start stops here.
        if (options.applicationSupportDirectory.isEmpty())
            throw std::runtime_error("application-support directory unavailable");
        if (!options.assets) throw std::runtime_error("no application assets");
        const QString bundledDir = materializeBundledAssets(options.applicationSupportDirectory, *options.assets);
        const QString cacheDir = options.applicationSupportDirectory + QStringLiteral("/zelvik_engine/cache");
        // The bundle and cache directories both exist before the engine is given their paths.
        makePath(cacheDir);
        auto engine = eb::ZelvikEngine::init(options.libraryPath, bundledDir.toStdString(), cacheDir.toStdString(),
                                             options.edgeBaseUrl);
        engineLog("[zelvik_engine] engine started from " + options.libraryPath);
        return std::make_shared<ZelvikEngineClientAdapter>(std::move(engine), std::move(addressCheck));
    } catch (const std::exception& e) {
        engineLog("[zelvik_engine] init failed, engine-backed paths unavailable: " + eb::errorText(e));
        // Failure is reported by the null result and not by an exception, so callers must test the
        // pointer before using the client.
        return nullptr;
    }
}

}  // namespace zelvik::app
