/*
 * Decides whether a URL may be fetched and which address the fetch connects to. judgeHop does the
 * judging: the scheme first, then the admitted origins, then each address of the host, looked up
 * on a worker thread unless the host is already an IP literal. check keeps only the refusal, while
 * checkHop also puts the judged address through the dialer; pinRequest writes such an endpoint
 * into a request. Resolver, dialer and admitted origins sit in one shared State that running work
 * can hold past this object's life, and its mutex guards the admitted set.
 */
#include "core/net/outside_address_check.hpp"

#include "zelvik/security/guard.hpp"
#include "zelvik/support/url.hpp"

#include <QNetworkRequest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <mutex>
#include <set>

namespace zelvik::app {

namespace {

std::vector<std::string> systemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With no socket type set, getaddrinfo would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::vector<std::string> addresses;
    // A failed lookup gives an empty list, which judge reports as unresolved.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return addresses;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
        } else if (a->ai_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    freeaddrinfo(list);
    return addresses;
}

// Gives nothing for a host name, which is how judgeHop tells a literal from a name that needs a
// lookup.
std::optional<security::IpAddress> parseAddress(const std::string& text) {
    if (auto v4 = support::parse_ipv4_text(text)) return security::IpAddress(*v4);
    if (auto v6 = support::parse_ipv6_text(text)) return security::IpAddress(*v6);
    return std::nullopt;
}

bool isHttp(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The key of the admitted set. The default port is written out, so an http URL without a port and
// one that says 80 share a key; path, query and user info play no part.
QString originKey(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

// Refused addresses are named by their text; the engine proxy is the only loopback that passes,
// and only through its admitted origin.
std::optional<AddressRefusal> judge(const std::string& host, const std::vector<std::string>& addresses) {
    // Without this test an empty list would run through the loop below and count as passed.
    if (addresses.empty()) return AddressRefusal{AddressRefusal::Kind::unresolved, "host " + host + " has no addresses"};
    for (const std::string& text : addresses) {
        const auto address = parseAddress(text);
        // A value from validate_ip_public means refusal. One such address refuses the whole host
        // even when the others are public, and text that does not parse is refused too.
        if (!address || security::validate_ip_public(*address))
            return AddressRefusal{AddressRefusal::Kind::notPublic,
                                  "host " + host + " resolves to the non-public address " + text};
    }
    return std::nullopt;
}

}  // namespace

struct OutsideAddressCheck::State {
    Resolver resolver;
    Dialer dialer;
    // Image loading checks from its own thread while the engine's origin is admitted.
    mutable std::mutex mutex;
    std::set<QString> admitted;
};

OutsideAddressCheck::OutsideAddressCheck()
    : OutsideAddressCheck(systemResolve, {}, [](const Endpoint& judged) { return std::optional(judged); }) {}

OutsideAddressCheck::OutsideAddressCheck(Resolver resolver, const std::vector<QString>& admittedOrigins, Dialer dialer)
    : m_state(std::make_shared<State>()) {
    m_state->resolver = std::move(resolver);
    m_state->dialer = std::move(dialer);
    // Unlike admitEngineOrigin, this takes any http(s) origin, not just loopback ones; other
    // entries are dropped.
    for (const QString& origin : admittedOrigins) {
        const QUrl url(origin);
        if (isHttp(url)) m_state->admitted.insert(originKey(url));
    }
}

OutsideAddressCheck::~OutsideAddressCheck() = default;

void OutsideAddressCheck::admitEngineOrigin(const QString& localUrl) {
    const QUrl url(localUrl);
    // port() is -1 when the URL names none, so the engine's port must be explicit.
    if (url.scheme() != QLatin1String("http") || url.port() <= 0) return;
    // Only an IP literal gets through: a name such as localhost does not parse and is not
    // admitted.
    const auto address = parseAddress(url.host().toStdString());
    const bool loopback = address && std::visit(
        [](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            // The whole 127 block counts as loopback: 0x7F000001 >> 24 is 127. For IPv6 it is the
            // single address ::1.
            if constexpr (std::is_same_v<A, support::Ipv4Address>) return (a.value >> 24) == 127;
            else return a == support::Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}};
        },
        *address);
    if (!loopback) return;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->admitted.insert(originKey(url));
}

bool OutsideAddressCheck::isAdmitted(const QUrl& url) const {
    if (!isHttp(url)) return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->admitted.count(originKey(url)) > 0;
}

QCoro::Task<std::optional<AddressRefusal>> OutsideAddressCheck::check(QUrl url) const {
    auto judging = judgeHop(std::move(url));
    co_return (co_await judging).refusal;
}

QCoro::Task<CheckedHop> OutsideAddressCheck::checkHop(QUrl url) const {
    // Taken before the first suspension, since this object may be gone when the coroutine resumes;
    // no member is read after the await.
    std::shared_ptr<State> state = m_state;
    auto judging = judgeHop(url);
    CheckedHop judged = co_await judging;
    // An admitted origin has neither refusal nor endpoint, so it skips the dialer and the caller
    // connects to the URL as it stands.
    if (judged.refusal || !judged.endpoint) co_return judged;
    std::optional<Endpoint> endpoint = state->dialer(*judged.endpoint);
    if (!endpoint) {
        const std::string host = url.host(QUrl::FullyEncoded).toStdString();
        co_return CheckedHop{AddressRefusal{AddressRefusal::Kind::unresolved, "host " + host + " cannot be reached"}, {}};
    }
    co_return CheckedHop{std::nullopt, std::move(endpoint)};
}

QCoro::Task<CheckedHop> OutsideAddressCheck::judgeHop(QUrl url) const {
    if (!isHttp(url))
        co_return CheckedHop{AddressRefusal{AddressRefusal::Kind::notHttp, "only http(s) addresses are fetched"}, {}};
    if (isAdmitted(url)) co_return CheckedHop{};
    const std::string host = url.host(QUrl::FullyEncoded).toStdString();
    // A literal is its own only address and goes through the same judgement as resolved ones.
    std::vector<std::string> addresses{host};
    if (!parseAddress(host)) {
        // The resolver may block; the state stays alive with the worker.
        std::shared_ptr<State> state = m_state;
        auto resolving = QtConcurrent::run([state, host] { return state->resolver(host); });
        addresses = co_await resolving;
    }
    // After this the list has at least one entry, which front() below relies on.
    if (auto refusal = judge(host, addresses)) co_return CheckedHop{std::move(refusal), {}};
    // Every address passed; the first is the one connected to.
    const int port = url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    co_return CheckedHop{std::nullopt, Endpoint{addresses.front(), port}};
}

void pinRequest(QNetworkRequest& request, const QUrl& original, const Endpoint& endpoint) {
    // Starts from the original, so that path and query survive and only host and port change.
    QUrl pinned = original;
    pinned.setHost(QString::fromStdString(endpoint.address));
    pinned.setPort(endpoint.port);
    request.setUrl(pinned);
    // The authority carries a port only where the original URL names one. User info is cut so that
    // a name or password in the URL does not end up in the Host header.
    request.setRawHeader("Host", original.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1());
    // Qt takes the TLS server name from the verify name too; an IP literal gets none.
    request.setPeerVerifyName(original.host(QUrl::FullyEncoded));
    // HTTP/2 would name the pinned address as the authority, not the Host header.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}

}  // namespace zelvik::app
