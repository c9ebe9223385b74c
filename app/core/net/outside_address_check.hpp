// The one check every app-side fetch of an outside address passes before each hop: the address
// must be http(s), and every address its host resolves to must be public by the engine's
// address guard. The engine's own media proxy origin, learnt from the local URLs the engine
// returns, is let through.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkRequest;
class QUrl;

namespace zelvik::app {

struct AddressRefusal {
    enum class Kind {
        notHttp,     // not an http(s) URL with a host
        unresolved,  // the name has no addresses
        notPublic,   // an address the guard refuses
    };
    Kind kind;
    std::string message;  // names the host, never the rest of the URL
};

// Where a fetch connects.
struct Endpoint {
    std::string address;  // IPv4 or IPv6 text
    int port = 0;
};

// One hop judged: why it may not be fetched, or where to connect. A fetch connects to the
// address that was judged, so that a second lookup of the name cannot lead elsewhere.
struct CheckedHop {
    std::optional<AddressRefusal> refusal;
    // When not refused: none for an admitted origin (connected as it stands), else the endpoint.
    std::optional<Endpoint> endpoint;
};

// `request` aimed at `endpoint` in place of `original`'s host and port, while the Host header and
// the TLS name (SNI and the certificate's) stay `original`'s.
void pinRequest(QNetworkRequest& request, const QUrl& original, const Endpoint& endpoint);

class OutsideAddressCheck {
public:
    // Answers the addresses (IPv4 or IPv6 text) a host name resolves to; runs on a worker thread.
    using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
    // Where a connection to a judged address goes; none when it may not be made.
    using Dialer = std::function<std::optional<Endpoint>(const Endpoint& judged)>;

    // The system resolver, nothing admitted beyond the engine's origin.
    OutsideAddressCheck();
    // Tests: their own resolver, origins (scheme, host, port) admitted as they stand, and where
    // connections to judged addresses go (their stand-ins on loopback).
    OutsideAddressCheck(Resolver resolver, const std::vector<QString>& admittedOrigins, Dialer dialer);
    ~OutsideAddressCheck();
    OutsideAddressCheck(const OutsideAddressCheck&) = delete;
    OutsideAddressCheck& operator=(const OutsideAddressCheck&) = delete;

    // Why `url` may not be fetched, or nothing when it may. Any thread with an event loop.
    QCoro::Task<std::optional<AddressRefusal>> check(QUrl url) const;
    // The same judgement, and where a fetch of `url` connects; refused too when the dialer
    // gives the judged address no route.
    QCoro::Task<CheckedHop> checkHop(QUrl url) const;

    // Admits the origin of a local URL the engine returned, when it is http on a loopback
    // address; anything else is ignored.
    void admitEngineOrigin(const QString& localUrl);
    // Whether `url`'s origin was admitted (the engine's, or a test's).
    bool isAdmitted(const QUrl& url) const;

private:
    // The judgement alone: the endpoint is the judged address, before the dialer has its say.
    QCoro::Task<CheckedHop> judgeHop(QUrl url) const;

    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace zelvik::app
