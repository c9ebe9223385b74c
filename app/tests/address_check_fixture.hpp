// An outside-address check for tests: the stand-ins' loopback origins are admitted as they stand,
// and reserved test names resolve to fixed addresses, so the guard's production rules still run.
#pragma once

#include "core/net/outside_address_check.hpp"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app::testing {

// "public.test" -> 11.1.1.1, "private.test" -> 10.0.0.1, "nat64.test" -> 64:ff9b::7f00:1,
// "mixed.test" -> 11.1.1.1 then 192.168.1.20; any other name has no addresses.
inline std::map<std::string, std::vector<std::string>> testNames() {
    return {{"public.test", {"11.1.1.1"}},
            {"private.test", {"10.0.0.1"}},
            {"nat64.test", {"64:ff9b::7f00:1"}},
            {"mixed.test", {"11.1.1.1", "192.168.1.20"}}};
}

// Connections to the judged addresses in `routes` go to those loopback ports; any other cannot
// be made, so a test never reaches a real host.
inline OutsideAddressCheck::Dialer testDialer(std::map<std::string, std::uint16_t> routes = {}) {
    return [routes = std::move(routes)](const Endpoint& judged) -> std::optional<Endpoint> {
        auto it = routes.find(judged.address);
        if (it == routes.end()) return std::nullopt;
        return Endpoint{"127.0.0.1", it->second};
    };
}

// Admits the origins (for example "http://127.0.0.1:<port>") of the stand-ins a test runs.
inline std::shared_ptr<OutsideAddressCheck> testAddressCheck(const std::vector<QString>& admittedOrigins) {
    auto names = testNames();
    return std::make_shared<OutsideAddressCheck>(
        [names](const std::string& host) {
            auto it = names.find(host);
            return it == names.end() ? std::vector<std::string>{} : it->second;
        },
        admittedOrigins, testDialer());
}

inline QString loopbackOrigin(int port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

}  // namespace zelvik::app::testing
