// The secure credential store (the system's secret service) behind a small interface.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QString;

namespace zelvik::app {

class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // nullopt when there is no entry; throws CredentialStoreError when the store fails.
    virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
    virtual QCoro::Task<> write(std::string key, std::string value) = 0;
    // Deleting an absent entry succeeds.
    virtual QCoro::Task<> remove(std::string key) = 0;
};

// QtKeychain under the given service name.
std::shared_ptr<CredentialStore> makeKeychainCredentialStore(const QString& service);

}  // namespace zelvik::app
