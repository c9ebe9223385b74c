/*
 * Fetches images through a network manager whose replies check where each hop goes before sending
 * it. createRequest makes a CheckedImageReply, which queues its first hop; hop judges the target
 * unless it belongs to a configured image service, and send issues the real request under a
 * ReplyWatch. innerFinished then either goes back to hop for a redirect or copies the answer into
 * the outer reply. The body is handed on whole, so a reader gets no bytes before the end, and
 * success and failure both close through end().
 */
#include "core/platform/image_network.hpp"

#include "core/api/api_client_factory.hpp"
#include "core/api/reply_watch.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/net/request_safety.hpp"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <qcoro/qcorotask.h>

#include <cstring>

namespace zelvik::app {

namespace {

// Five redirects are followed after the first request; the sixth fails the image.
constexpr int kMaxRedirects = 5;

// Such targets skip the address check and are sent unpinned, as redirect targets too. Only the
// origin is compared, so a path in the configured base does not narrow the match.
bool isConfiguredImageService(const QUrl& url) {
    for (const std::string& base : TmdbConfig::imageServiceBases())
        if (!base.empty() && sameOrigin(QUrl(QString::fromStdString(base)), url)) return true;
    return false;
}

class CheckedImageManager;

// One image request: each hop is checked before it is sent (redirects are followed here, one
// checked hop at a time); the answer, held to the image limits, is handed on at the end.
class CheckedImageReply : public QNetworkReply {
public:
    // Images are only read: any other operation fails.
    CheckedImageReply(CheckedImageManager* manager, std::shared_ptr<const OutsideAddressCheck> check,
                      const ImageLimits& limits, const QNetworkRequest& request, bool get);

    // The hop in flight is the manager's child, not ours: the manager deletes all its replies'
    // descendants when it goes, and would delete it twice.
    ~CheckedImageReply() override {
        // The watch goes before the reply it watches. m_inner is then emptied and disconnected
        // before abort(), which emits finished and would otherwise lead back into innerFinished.
        m_watch.reset();
        if (QNetworkReply* inner = std::exchange(m_inner, nullptr)) {
            inner->disconnect(this);
            inner->abort();
            inner->deleteLater();
        }
    }

    // Works during an address check too: there is no inner reply then, but fail() marks this one
    // finished, and the waiting coroutine sees that and sends nothing.
    void abort() override {
        if (isFinished()) return;
        m_watch.reset();
        if (QNetworkReply* inner = std::exchange(m_inner, nullptr)) {
            inner->disconnect(this);
            inner->abort();
            inner->deleteLater();
        }
        fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    }
    // The unread rest of the body: with 1000 bytes held and 300 read, 700 remain, plus whatever
    // the base class has buffered.
    qint64 bytesAvailable() const override { return m_body.size() - m_read + QNetworkReply::bytesAvailable(); }
    bool isSequential() const override { return true; }
    qint64 size() const override { return m_body.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, m_body.size() - m_read);
        // For a QIODevice, 0 means nothing yet and -1 means the end, so the answer depends on
        // whether the reply has finished.
        if (n <= 0) return isFinished() ? -1 : 0;
        std::memcpy(data, m_body.constData() + m_read, static_cast<size_t>(n));
        m_read += n;
        return n;
    }

private:
    void hop(const QUrl& url);
    void send(const QUrl& url, const std::optional<Endpoint>& endpoint);
    void innerFinished();
    void fail(NetworkError code, const QString& message) {
        setError(code, message);
        end();
    }
    void end() {
        // Set before the signals so that their slots already see a finished reply; finished itself
        // comes last, when error, headers and body are all in place.
        setFinished(true);
        if (error() != NoError) Q_EMIT errorOccurred(error());
        Q_EMIT metaDataChanged();
        if (!m_body.isEmpty()) Q_EMIT readyRead();
        Q_EMIT downloadProgress(m_body.size(), m_body.size());
        Q_EMIT finished();
    }

    // Also the parent of this reply, and the owner of each hop sent through it.
    CheckedImageManager* m_manager;
    std::shared_ptr<const OutsideAddressCheck> m_check;
    ImageLimits m_limits;
    // Taken once at construction, so address checks and all redirects draw on the same deadline.
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    // The unpinned URL of the current hop; the request actually sent may carry an IP address in
    // its place.
    QUrl m_current;
    int m_redirects = 0;
    // A QPointer, because the manager owns the hop and may delete it first.
    QPointer<QNetworkReply> m_inner;
    std::unique_ptr<ReplyWatch> m_watch;  // of m_inner
    QByteArray m_body;
    qint64 m_read = 0;
};

class CheckedImageManager : public QNetworkAccessManager {
public:
    CheckedImageManager(std::shared_ptr<const OutsideAddressCheck> check, const ImageLimits& limits, QObject* parent)
        : QNetworkAccessManager(parent), m_check(std::move(check)), m_limits(limits) {}

    // One hop, unchecked and unfollowed: the caller has checked it.
    QNetworkReply* sendChecked(QNetworkRequest request) {
        // Qt must not follow redirects itself: that hop would go out without passing the address
        // check.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Names the base class on purpose: the override below would wrap the hop in another
        // CheckedImageReply, without end.
        return QNetworkAccessManager::createRequest(GetOperation, request, nullptr);
    }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice*) override {
        return new CheckedImageReply(this, m_check, m_limits, request, op == GetOperation);
    }

private:
    std::shared_ptr<const OutsideAddressCheck> m_check;
    ImageLimits m_limits;
};

CheckedImageReply::CheckedImageReply(CheckedImageManager* manager, std::shared_ptr<const OutsideAddressCheck> check,
                                     const ImageLimits& limits, const QNetworkRequest& request, bool get)
    : QNetworkReply(manager), m_manager(manager), m_check(std::move(check)), m_limits(limits) {
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    // Unbuffered, so reads go straight to readData and m_read counts what the caller has taken.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The caller connects to the reply first.
    QMetaObject::invokeMethod(
        this,
        [this, get] {
            if (get) hop(url());
            else fail(ProtocolInvalidOperationError, QStringLiteral("images are only read"));
        },
        Qt::QueuedConnection);
}

void CheckedImageReply::hop(const QUrl& target) {
    // The first hop is queued, so the reply may have been aborted before it runs.
    if (isFinished()) return;
    m_current = target;
    if (isConfiguredImageService(target)) {
        send(target, std::nullopt);
        return;
    }
    // Everything is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, while captures would die with this temporary lambda at the first
    // suspension.
    [](QPointer<CheckedImageReply> self, std::shared_ptr<const OutsideAddressCheck> check, QUrl url) -> QCoro::Task<> {
        CheckedHop checked;
        try {
            auto checking = check->checkHop(url);
            checked = co_await checking;
        } catch (const std::exception& e) {
            // A check that throws counts as a refusal, so nothing is sent without a verdict.
            checked.refusal = AddressRefusal{AddressRefusal::Kind::unresolved, e.what()};
        }
        // The reply may have been deleted or aborted during the await; self must be tested before
        // it is used.
        if (!self || self->isFinished()) co_return;
        if (checked.refusal) self->fail(ContentAccessDenied, QString::fromStdString(checked.refusal->message));
        else self->send(url, checked.endpoint);
    }(this, m_check, target);
}

void CheckedImageReply::send(const QUrl& target, const std::optional<Endpoint>& endpoint) {
    using std::chrono::milliseconds;
    // What earlier hops and checks have left over: with a 60 s deadline and 12 s gone, this hop
    // gets 48 s.
    const milliseconds left =
        m_limits.deadline - std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - m_started);
    if (left.count() <= 0) {
        fail(TimeoutError, QStringLiteral("the image's deadline passed"));
        return;
    }
    // Copied afresh from the original request, so the Host header and verify name pinned for one
    // hop do not leak into the next.
    QNetworkRequest request = this->request();
    request.setUrl(target);
    if (endpoint) {
        pinRequest(request, target, *endpoint);
        // The disk cache would file it under the address: such images are not kept there.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    m_inner = m_manager->sendChecked(request);
    m_watch = std::make_unique<ReplyWatch>(
        m_inner, ReplyLimits{m_limits.connectTimeout, std::nullopt, m_limits.idleTimeout, left, m_limits.maxBytes, nullptr});
    connect(m_inner, &QNetworkReply::finished, this, [this] { innerFinished(); });
}

void CheckedImageReply::innerFinished() {
    // Taken out first, so that an abort() called from a slot below finds no hop to stop.
    QNetworkReply* inner = std::exchange(m_inner, nullptr);
    if (!inner) return;
    inner->deleteLater();
    // A cut image is an error, its bytes dropped: QML shows the placeholder.
    if (const std::unique_ptr<ReplyWatch> watch = std::move(m_watch); watch && watch->stopped()) {
        // The kind unknown is read as the size limit; any other kind counts as a timeout.
        const bool tooLarge = *watch->stopped() == ApiErrorKind::unknown;
        fail(tooLarge ? UnknownContentError : TimeoutError, QString::fromStdString(watch->message()));
        return;
    }
    const QVariant status = inner->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is invalid when no HTTP answer came. A redirect status without a Location is
    // handed on as an ordinary answer.
    if (status.isValid() && isRedirectStatus(status.toInt()) && inner->hasRawHeader("Location")) {
        // Location may be relative. It is resolved against m_current, not the inner reply's URL,
        // which may hold the pinned address and would lose the host name.
        const QUrl target = m_current.resolved(QUrl::fromEncoded(inner->rawHeader("Location")));
        // Credentials are passed as absent, so judgeRedirect can only answer follow or refuse
        // here.
        if (++m_redirects > kMaxRedirects) fail(TooManyRedirectsError, QStringLiteral("too many redirects"));
        else if (judgeRedirect(m_current, target, false) != RedirectVerdict::follow)
            fail(InsecureRedirectError, QStringLiteral("redirect refused"));
        else hop(target);
        return;
    }
    for (const auto& [name, value] : inner->rawHeaderPairs()) setRawHeader(name, value);
    for (auto attribute : {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
                           QNetworkRequest::SourceIsFromCacheAttribute})
        setAttribute(attribute, inner->attribute(attribute));
    // Callers see the URL after redirects, with its host name and not the pinned address.
    setUrl(m_current);
    m_body = inner->readAll();
    // Not fail(): an HTTP error such as 404 keeps the status, headers and body copied above.
    if (inner->error() != NoError) setError(inner->error(), inner->errorString());
    end();
}

}  // namespace

ImageLimits defaultImageLimits() {
    return ImageLimits{ApiClientFactory::kDefaultTimeout, ApiClientFactory::kDefaultTimeout, kRequestDeadline,
                       kImageReplyLimit};
}

QNetworkAccessManager* createImageNetworkAccessManager(QObject* parent, std::shared_ptr<const OutsideAddressCheck> check,
                                                       std::optional<ImageLimits> limits) {
    // A check made here has no engine origin admitted; images from the engine's proxy need the
    // shared check on which admitEngineOrigin was called.
    if (!check) check = std::make_shared<OutsideAddressCheck>();
    auto* manager = new CheckedImageManager(std::move(check), limits.value_or(defaultImageLimits()), parent);
    // Only unpinned hops are saved here, those to configured services and admitted origins, since
    // send turns saving off for the rest.
    auto* cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                             QStringLiteral("/images"));
    manager->setCache(cache);
    return manager;
}

ImageNetworkAccessManagerFactory::ImageNetworkAccessManagerFactory(std::shared_ptr<const OutsideAddressCheck> check)
    : m_check(std::move(check)) {}

// Each call makes a new manager, but all share the check given to the factory, so an origin
// admitted there counts for every one of them.
QNetworkAccessManager* ImageNetworkAccessManagerFactory::create(QObject* parent) {
    return createImageNetworkAccessManager(parent, m_check);
}

}  // namespace zelvik::app
