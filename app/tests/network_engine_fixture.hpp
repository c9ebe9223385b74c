// The real engine library on the test network: its test-only entry makes the next init resolve
// the given names to public-looking addresses dialled to fake origins on loopback, trusting the
// test CA, so that the engine's own fetches (measurements, MP4 relays) reach the stand-ins while
// its address guard still runs.
#pragma once

#include "core/services/zelvik_engine_client.hpp"
#include "zelvik/engine_binding/engine_client_io.hpp"
#include "zelvik/testkit/signed_sources.hpp"
#include "zelvik/testkit/test_ca.hpp"

#include <QTemporaryDir>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::app::testing {

class NetworkEngine {
public:
    // `hosts`: name → loopback port of the TLS origin that serves it. With `sources`, the engine
    // reads them as its bundled tree and trusts their key. `moreRoutes`: address → loopback port
    // that a connection to the address would reach (its guard refuses the inward ones first).
    NetworkEngine(const testkit::TestCa& ca, const std::map<std::string, std::uint16_t>& hosts,
                  std::shared_ptr<OutsideAddressCheck> check = nullptr,
                  const testkit::SignedSources* signedSources = nullptr,
                  const std::vector<testkit::RecipeSource>& recipes = {},
                  const std::map<std::string, std::uint16_t>& moreRoutes = {}) {
        // Stays loaded for the process; the binding's own dlopen of the path gets this handle.
        m_library = dlopen(ZELVIK_ENGINE_TEST_HOOKS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!m_library) throw std::runtime_error(dlerror());
        auto useNetwork = reinterpret_cast<int (*)(const char*)>(dlsym(m_library, "zelvik_engine_test_use_network"));
        if (!useNetwork) throw std::runtime_error("no zelvik_engine_test_use_network");
        boost::json::object names, routes;
        int n = 0;
        for (const auto& [name, port] : hosts) {
            const std::string address = "11.1.1." + std::to_string(++n);
            names[name] = boost::json::array{boost::json::value(address)};
            routes[address] = port;
        }
        for (const auto& [address, port] : moreRoutes) routes[address] = port;
        boost::json::object network{{"rootsPem", ca.cert_pem()}, {"hosts", names}, {"routes", routes}};
        const std::string bundled = (m_dir.path() + "/bundled").toStdString();
        if (signedSources) {
            signedSources->publish(bundled, recipes);
            network["keyId"] = signedSources->key_id();
            network["publicKey"] = signedSources->public_key_base64();
        }
        if (useNetwork(boost::json::serialize(network).c_str()) != 0) throw std::runtime_error("test network refused");
        client = std::make_shared<ZelvikEngineClientAdapter>(
            engine_binding::ZelvikEngine::init(ZELVIK_ENGINE_TEST_HOOKS_LIBRARY, bundled,
                                               (m_dir.path() + "/cache").toStdString()),
            std::move(check));
    }

    // Proxy sessions the engine holds now.
    std::int64_t activeSessions() const {
        auto stats = reinterpret_cast<char* (*)()>(dlsym(m_library, "zelvik_engine_stats"));
        auto release = reinterpret_cast<void (*)(char*)>(dlsym(m_library, "zelvik_engine_free_string"));
        char* text = stats();
        const auto json = boost::json::parse(text);
        release(text);
        return json.at("proxy").at("activeSessions").to_number<std::int64_t>();
    }

    std::shared_ptr<ZelvikEngineClient> client;

private:
    QTemporaryDir m_dir;
    void* m_library = nullptr;
};

}  // namespace zelvik::app::testing
