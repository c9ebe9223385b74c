/*
 * Keeps credentials in the system keychain through QtKeychain jobs, one per call. Each method
 * starts its job, suspends until the finished signal and then turns the job's error code into a
 * result or a CredentialStoreError. A missing entry is no failure: read returns none and remove
 * succeeds. The service name given at construction is shared by the jobs, so entries written under
 * one name are looked up under the same one.
 */
#include "core/storage/credential_store.hpp"

#include <QString>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace zelvik::app {
namespace {

class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        auto* job = new QKeychain::ReadPasswordJob(m_service);
        // The job deletes itself after finishing, so its error and text are read straight after
        // the await and the pointer is not kept.
        job->setAutoDelete(true);
        job->setKey(QString::fromStdString(key));
        job->start();
        co_await qCoro(job, &QKeychain::Job::finished);
        if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
        if (job->error() != QKeychain::NoError)
            throw CredentialStoreError("credential store read failed: " + job->errorString().toStdString());
        co_return job->textData().toStdString();
    }

    QCoro::Task<> write(std::string key, std::string value) override {
        auto* job = new QKeychain::WritePasswordJob(m_service);
        job->setAutoDelete(true);
        job->setKey(QString::fromStdString(key));
        job->setTextData(QString::fromStdString(value));
        job->start();
        co_await qCoro(job, &QKeychain::Job::finished);
        if (job->error() != QKeychain::NoError)
            throw CredentialStoreError("credential store write failed: " + job->errorString().toStdString());
    }

    QCoro::Task<> remove(std::string key) override {
        auto* job = new QKeychain::DeletePasswordJob(m_service);
        job->setAutoDelete(true);
        job->setKey(QString::fromStdString(key));
        job->start();
        co_await qCoro(job, &QKeychain::Job::finished);
        // Removing an absent key already has the wanted outcome, so a repeated remove succeeds
        // too.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            throw CredentialStoreError("credential store delete failed: " + job->errorString().toStdString());
    }

private:
    QString m_service;
};

}  // namespace

std::shared_ptr<CredentialStore> makeKeychainCredentialStore(const QString& service) {
    return std::make_shared<KeychainCredentialStore>(service);
}

}  // namespace zelvik::app
