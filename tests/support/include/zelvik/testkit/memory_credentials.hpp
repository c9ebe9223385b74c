// A credential store in memory, in place of the system's secret service; each operation can be
// made to fail as an unavailable store does.
#pragma once

#include "core/storage/credential_store.hpp"

#include <map>
#include <optional>
#include <string>

namespace zelvik::testkit {

class FakeCredentialStore : public zelvik::app::CredentialStore {
public:
    std::map<std::string, std::string> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failDeletes = false;

    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        if (failReads) throw zelvik::app::CredentialStoreError("secure store unavailable");
        auto it = entries.find(key);
        if (it == entries.end()) co_return std::nullopt;
        co_return std::optional<std::string>(it->second);  // a copy: co_return moves lvalues
    }
    QCoro::Task<> write(std::string key, std::string value) override {
        if (failWrites) throw zelvik::app::CredentialStoreError("secure store unavailable");
        entries[key] = value;
        co_return;
    }
    QCoro::Task<> remove(std::string key) override {
        if (failDeletes) throw zelvik::app::CredentialStoreError("secure store unavailable");
        entries.erase(key);
        co_return;
    }
};

}  // namespace zelvik::testkit
