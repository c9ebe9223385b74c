// A named key-value box: one SQLite file, an in-memory copy for synchronous reads and an
// ordered write-behind queue. Changes are visible at once and undone if the file write fails.
#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class QThreadPool;

namespace zelvik::app {

// Integer keys sort before text keys; text keys by UTF-16 code units.
using BoxKey = std::variant<std::int64_t, std::string>;

struct BoxKeyLess {
    bool operator()(const BoxKey& a, const BoxKey& b) const;
};

// The text form of a key: an integer in decimal, a text as it is.
std::string boxKeyText(const BoxKey& key);

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BoxFile;

// Why a box's file could not be opened.
enum class BoxOpenFailure {
    none,
    damaged,     // SQLite reads it as corrupt or as no database at all
    noSpace,     // the disk is full
    unwritable,  // anything else: a read-only folder, an I/O error, a file that cannot be opened
};

class Box : public QObject {
    Q_OBJECT
public:
    using Entries = std::map<BoxKey, boost::json::value, BoxKeyLess>;

    // The file is `<directory>/<name>.db`. Nothing is read until open().
    Box(QString name, QString directory, QObject* parent = nullptr);
    ~Box() override;

    const QString& name() const { return m_name; }
    QString filePath() const;
    bool isOpen() const { return m_open; }
    // Open on memory alone (see openInMemory): writes are not saved.
    bool isInMemoryOnly() const { return m_open && !m_file; }

    // Reads the file on the box's own worker; throws StorageError when it cannot be opened.
    // Entries that cannot be read (a value that is not JSON, a key of another kind) are skipped,
    // logged with their key and moved from the file to damagedRowsPath() (JSON lines).
    QCoro::Task<> open();
    QString damagedRowsPath() const;
    // How many unreadable entries the last open() skipped.
    std::size_t damagedCount() const { return m_damagedCount; }
    // Why the last open() failed.
    BoxOpenFailure openFailure() const { return m_openFailure; }
    // After open() failed part way through the file: the entries read before the failure.
    std::vector<std::pair<BoxKey, boost::json::value>> takeSalvaged();
    // After open() failed: opens the box on the entries that could be read, without its file.
    // Writes then change memory only and always succeed; the file is left as it is.
    void openInMemory();
    // Moves the box's files aside under a time-stamped name (never deletes them); throws
    // StorageError when they cannot be moved. Only for a box that is not open.
    void moveFilesAside(const QString& stamp);

    const Entries& entries() const { return m_entries; }
    const boost::json::value* get(const BoxKey& key) const;
    bool contains(const BoxKey& key) const { return m_entries.count(key) != 0; }
    std::size_t size() const { return m_entries.size(); }
    std::vector<BoxKey> keys() const;

    // Each write applies to memory at once, then goes to the file in issue order; the task
    // completes when the file holds it and throws StorageError (after undoing it) if not.
    QCoro::Task<> put(BoxKey key, boost::json::value value);
    QCoro::Task<> putAll(std::vector<std::pair<BoxKey, boost::json::value>> entries);
    QCoro::Task<> remove(BoxKey key);
    // Puts and removes (a value of none) in one file write, in the given order.
    QCoro::Task<> writeAll(std::vector<std::pair<BoxKey, std::optional<boost::json::value>>> changes);
    QCoro::Task<> clear();
    // Rewrites the file without free pages left by overwritten and deleted entries.
    QCoro::Task<> compact();

Q_SIGNALS:
    // After each change of any key, also after an undo.
    void changed();

private:
    struct Change {
        BoxKey key;
        std::optional<boost::json::value> previous;
        std::uint64_t seq;
    };
    struct Undo {
        std::vector<Change> changes;
        bool cleared = false;
        Entries clearedEntries;
        std::uint64_t seq = 0;
    };
    QCoro::Task<> submit(std::vector<std::pair<BoxKey, std::optional<std::string>>> rows,
                         bool clearFirst, Undo undo);
    std::uint64_t lastWrite(const BoxKey& key) const;
    void undo(const Undo& undo);

    QString m_name;
    QString m_directory;
    bool m_open = false;
    Entries m_entries;
    std::map<BoxKey, std::uint64_t, BoxKeyLess> m_writeSeq;
    std::uint64_t m_clearSeq = 0;
    std::uint64_t m_nextSeq = 1;
    std::size_t m_damagedCount = 0;
    BoxOpenFailure m_openFailure = BoxOpenFailure::none;
    std::vector<std::pair<BoxKey, boost::json::value>> m_salvaged;
    std::unique_ptr<QThreadPool> m_worker;
    std::shared_ptr<BoxFile> m_file;
};

}  // namespace zelvik::app
