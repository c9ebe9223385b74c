// The account tests' ground: storage in a temporary folder pointed at the account server's
// stand-in, clients whose retry waits take no time, and the account holder built as the app does.
#pragma once

#include "core/api/api_client_factory.hpp"
#include "core/auth/auth_provider.hpp"
#include "core/auth/auth_service.hpp"
#include "core/platform/platform_services.hpp"

#include "storage_fixture.hpp"
#include "zelvik/testkit/account_server.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace zelvik::app::testing {

inline QCoro::Task<> noWait(std::chrono::milliseconds) { co_return; }

// A factory client whose retries do not wait.
inline ApiClient quickClient() {
    ApiClientOptions options;
    options.retryHooks = RetryHooks{noWait, [](int) { return 0; }};
    return ApiClientFactory::create(std::move(options));
}

class AccountTest : public StorageTest {
protected:
    zelvik::testkit::AccountServer server;
    zelvik::testkit::AccountUser ada{"u-1", "Ada Lovelace", "ada@example.com", std::nullopt};
    std::string adaToken;
    std::unique_ptr<AuthService> auth;

    void SetUp() override {
        adaToken = server.add_account(ada, "analytical");
        open();
        pointAt(server.base_url() + "/");
        auth = std::make_unique<AuthService>(*storage, quickClient());
    }
    void TearDown() override {
        auth.reset();
        storage.reset();
    }
    void pointAt(const std::string& address) {
        run(storage->settingsListenable()->put(std::string("auth_server_url"), boost::json::value(address)));
    }
    std::optional<std::string> storedToken() { return run(auth->getToken()); }
};

}  // namespace zelvik::app::testing
