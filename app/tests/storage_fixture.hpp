// Shared pieces of the storage tests: a temporary folder, a settable clock, an in-memory
// credential store and a log catcher.
#pragma once

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelvik::app::testing {

// The test kit's task runner and in-memory credential store, under the names these tests use.
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;

// Runs the event loop until `done` holds or `ms` pass.
template <typename F>
bool waitUntil(F done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Collects the lines the app writes to its debug log.
class LogCatcher {
public:
    LogCatcher();
    ~LogCatcher();
    const std::vector<std::string>& lines() const;
    bool contains(const std::string& needle) const;
};

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kHourMs = 3'600'000;

class StorageTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::int64_t nowMs = 1'750'000'000'000;
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::unique_ptr<HiveStorageService> storage;

    std::unique_ptr<HiveStorageService> makeService() {
        return std::make_unique<HiveStorageService>(StorageOptions{dir.path(), "https://account.example"},
                                                    credentials, [this] { return nowMs; });
    }
    // A fresh service over the folder, opened as at start-up.
    HiveStorageService& open() {
        storage.reset();
        storage = makeService();
        run(storage->init());
        return *storage;
    }
    QString boxPath(const char* box) const { return dir.path() + "/" + box + ".db"; }
    // Writes entries straight into a box file, as an earlier version would have left them.
    void seedBox(const char* name, std::vector<std::pair<BoxKey, boost::json::value>> entries);
};

MediaItem item(std::int64_t id, const std::string& mediaType, const std::string& title = "T");

// The five boxes the service opens at start-up, and each one by its name.
inline constexpr const char* kAllBoxes[] = {kSettingsBoxName, kFavoritesBoxName, kHistoryBoxName, kPlaybackBoxName,
                                            kHomeFeedBoxName};
Box* boxOf(HiveStorageService& s, const std::string& name);

}  // namespace zelvik::app::testing

namespace zelvik::app::testing {
// Runs one statement on a box file through a second connection.
void sqlOnFile(const QString& path, const char* statement);
}  // namespace zelvik::app::testing
