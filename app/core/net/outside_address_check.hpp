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

class OutsideAddressCheck {
public:
    // Answers the addresses (IPv4 or IPv6 text) a host name resolves to; runs on a worker thread.
    using Resolver = std::function<std::vector<std::string>(const std::string& host)>;

    // The system resolver, nothing admitted beyond the engine's origin.
    OutsideAddressCheck();
    // Tests: their own resolver, and origins (scheme, host, port) admitted as they stand.
    OutsideAddressCheck(Resolver resolver, const std::vector<QString>& admittedOrigins);
    ~OutsideAddressCheck();
    OutsideAddressCheck(const OutsideAddressCheck&) = delete;
    OutsideAddressCheck& operator=(const OutsideAddressCheck&) = delete;

    // Why `url` may not be fetched, or nothing when it may. Any thread with an event loop.
    QCoro::Task<std::optional<AddressRefusal>> check(QUrl url) const;

    // Admits the origin of a local URL the engine returned, when it is http on a loopback
    // address; anything else is ignored.
    void admitEngineOrigin(const QString& localUrl);
    // Whether `url`'s origin was admitted (the engine's, or a test's).
    bool isAdmitted(const QUrl& url) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace zelvik::app
