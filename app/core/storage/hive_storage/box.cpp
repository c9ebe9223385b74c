/*
 * Keeps a box's entries in a sorted map in memory and mirrors them to an SQLite table of keys and
 * JSON text. File work runs as jobs on a pool of one thread, where BoxFile owns the connection;
 * the jobs never touch the map. A write numbers itself, changes the map, emits changed and then
 * awaits submit; when the file refuses it, undo puts back old values for the keys no later write
 * has touched. Writes throw until open has succeeded or openInMemory has been called. A failed
 * open still hands over the entries that could be read.
 */
#include "core/storage/hive_storage/box.hpp"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <boost/json.hpp>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace zelvik::app {
namespace json = boost::json;

namespace {

// Sort rank of a UTF-8 byte so that byte order equals UTF-16 code-unit order: characters
// U+E000..U+FFFF (lead bytes EE, EF) come after the supplementary ones (lead bytes F0..F4),
// whose surrogates sort below them in UTF-16.
int utf16Rank(unsigned char b) {
    // EE becomes FE and EF becomes FF, both above F4, so U+1F600 (lead byte F0, surrogate D83D)
    // sorts before U+FF21 (lead byte EF), as it does in UTF-16.
    if (b == 0xEE || b == 0xEF) return b + 0x10;
    return b;
}

// Only a file SQLite reads as damaged may be replaced; a full disk or a folder that cannot be
// written says nothing about the data in it.
BoxOpenFailure failureOf(int rc, int systemErrno) {
    // The low byte is the primary result code, so an extended code such as 267 (11 + 256) is still
    // seen as SQLITE_CORRUPT.
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return BoxOpenFailure::damaged;
    case SQLITE_FULL:
        return BoxOpenFailure::noSpace;
    default:
        // The shared-memory index of a full disk fails as an I/O error.
        return systemErrno == ENOSPC || systemErrno == EDQUOT ? BoxOpenFailure::noSpace
                                                              : BoxOpenFailure::unwritable;
    }
}

}  // namespace

// Text in the file is ordered by raw bytes, so rows may arrive in another order than this one; the
// map sorts them again on loading.
bool BoxKeyLess::operator()(const BoxKey& a, const BoxKey& b) const {
    if (a.index() != b.index()) return a.index() < b.index();
    if (a.index() == 0) return std::get<0>(a) < std::get<0>(b);
    const std::string& x = std::get<1>(a);
    const std::string& y = std::get<1>(b);
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto cx = static_cast<unsigned char>(x[i]);
        auto cy = static_cast<unsigned char>(y[i]);
        if (cx != cy) return utf16Rank(cx) < utf16Rank(cy);
    }
    return x.size() < y.size();
}

// The integer 7 and the text "7" give the same result, so it suits messages but cannot stand in
// for the key.
std::string boxKeyText(const BoxKey& key) {
    if (key.index() == 0) return std::to_string(std::get<0>(key));
    return std::get<1>(key);
}

// The box's file. Used only from the box's single worker thread, one job at a time.
class BoxFile {
public:
    BoxFile(std::string path, std::string damagedPath) : m_path(std::move(path)), m_damagedPath(std::move(damagedPath)) {}
    ~BoxFile() {
        for (sqlite3_stmt* s : {m_upsert, m_delete}) sqlite3_finalize(s);
        if (m_db) sqlite3_close_v2(m_db);
    }

    struct Damaged {
        std::string key;  // its text form
        std::string value;
        std::string reason;
    };
    // Travels from the worker back to Box::open. An empty error means the connection stays open
    // and rows is complete but for the damaged ones; otherwise the connection has been closed.
    struct Loaded {
        std::string error;  // the file as a whole cannot be read or written
        BoxOpenFailure failure = BoxOpenFailure::none;
        std::vector<std::pair<BoxKey, json::value>> rows;  // with an error: those salvaged
        std::vector<Damaged> damaged;
        std::string sideFileError;  // the damaged rows could not be kept aside: left in the file
    };

    // Reports SQLite errors through out and does not throw them. Each failing path classifies the
    // failure, keeps the rows still readable and leaves m_db null.
    void open(Loaded& out) {
        std::error_code ec;
        // The result in ec is not read: a folder that could not be made shows up as a failed open
        // below.
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
        // NOMUTEX drops SQLite's own lock on the connection, which is allowed only because a box's
        // jobs run one at a time.
        int rc = sqlite3_open_v2(m_path.c_str(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) return fail(out, rc);
        sqlite3_busy_timeout(m_db, 2000);
        // k has no declared type, so the integer 7 and the text "7" stay separate keys. With the
        // write-ahead log, synchronous=NORMAL syncs at checkpoints and not at each commit: a power
        // cut may lose the latest commits but does not corrupt the file.
        rc = sqlite3_exec(m_db,
                          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                          "CREATE TABLE IF NOT EXISTS entries(k PRIMARY KEY NOT NULL, v TEXT NOT NULL)"
                          " WITHOUT ROWID;",
                          nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail(out, rc);
        sqlite3_stmt* select = nullptr;
        rc = sqlite3_prepare_v2(m_db, "SELECT k, v FROM entries", -1, &select, nullptr);
        if (rc != SQLITE_OK) return fail(out, rc);
        // One unreadable row costs that row only: it is skipped, and moved out of the file into
        // the side file where it can still be looked at.
        std::vector<sqlite3_value*> damagedKeys;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            BoxKey key;
            json::value value;
            std::string reason = readRow(select, key, value);
            if (reason.empty()) {
                out.rows.emplace_back(std::move(key), std::move(value));
                continue;
            }
            out.damaged.push_back({damagedKeyText(select),
                                   std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                                               sqlite3_column_bytes(select, 1)),
                                   std::move(reason)});
            // The column's value is only valid until the next step, so a copy is kept. Deleting by
            // it works for a blob key too, whose printed form would match no row.
            damagedKeys.push_back(sqlite3_value_dup(sqlite3_column_value(select, 0)));
        }
        // Anything but SQLITE_DONE means the read stopped part way. The message is taken now,
        // before later calls on the connection can replace it.
        if (rc != SQLITE_DONE) {
            out.error = sqlite3_errmsg(m_db);
            out.failure = failureOf(rc, sqlite3_system_errno(m_db));
        }
        sqlite3_finalize(select);
        // SQLite opens a file it may not write read-only without a word: read in full, but
        // nothing would be saved.
        const bool readOnly = out.error.empty() && sqlite3_db_readonly(m_db, "main") == 1;
        // Rows are moved only after a complete read of a writable file; nothing is deleted from
        // one that failed part way.
        if (out.error.empty() && !readOnly && !damagedKeys.empty()) moveDamagedAside(out, damagedKeys);
        for (sqlite3_value* k : damagedKeys) sqlite3_value_free(k);
        if (readOnly) {
            out.error = "its file cannot be written";
            if (!out.damaged.empty()) out.sideFileError = out.error;
            out.failure = BoxOpenFailure::unwritable;
        } else if (!out.error.empty()) {
            readWhatCan(out);
        }
        if (!out.error.empty()) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        }
    }

    // One transaction; nullopt deletes the key.
    std::string write(const std::vector<std::pair<BoxKey, std::optional<std::string>>>& rows,
                      bool clearFirst) {
        // IMMEDIATE takes the write lock at the start, so a busy file is reported before any row
        // has been changed.
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(m_db);
        std::string error;
        if (clearFirst && sqlite3_exec(m_db, "DELETE FROM entries", nullptr, nullptr, nullptr) != SQLITE_OK)
            error = sqlite3_errmsg(m_db);
        for (const auto& [key, value] : rows) {
            if (!error.empty()) break;
            // A reference to the member, so the statement prepared on first use is kept for later
            // writes.
            sqlite3_stmt*& stmt = value ? m_upsert : m_delete;
            const char* sql = value ? "INSERT OR REPLACE INTO entries(k, v) VALUES(?1, ?2)"
                                    : "DELETE FROM entries WHERE k = ?1";
            if (!stmt && sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
                error = sqlite3_errmsg(m_db);
                break;
            }
            // The binding must keep the key's kind: the untyped column would not find an integer 7
            // under the text "7".
            if (key.index() == 0) {
                sqlite3_bind_int64(stmt, 1, std::get<0>(key));
            } else {
                const std::string& k = std::get<1>(key);
                // SQLITE_STATIC makes SQLite use the caller's bytes without a copy; rows outlives
                // the step, and the bindings are cleared below.
                sqlite3_bind_text(stmt, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
            }
            if (value)
                sqlite3_bind_text(stmt, 2, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
            if (sqlite3_step(stmt) != SQLITE_DONE) error = sqlite3_errmsg(m_db);
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        if (error.empty() && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return {};
        // Read before the rollback, which would replace the message.
        if (error.empty()) error = sqlite3_errmsg(m_db);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (error.empty()) error = "write failed";
        return error;
    }

    // VACUUM writes the compact pages to the write-ahead log first; the TRUNCATE checkpoint copies
    // them into the main file and cuts the log to zero bytes. VACUUM cannot run inside a
    // transaction, which is why write must end its own.
    std::string vacuum() {
        if (sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(m_db);
        return {};
    }

private:
    // The statement's row as a key and value; why it cannot be read, or empty.
    static std::string readRow(sqlite3_stmt* select, BoxKey& key, json::value& value) {
        // Asked before the value is read as text, since a conversion can change the type SQLite
        // reports.
        const int keyType = sqlite3_column_type(select, 0);
        if (keyType == SQLITE_INTEGER)
            key = static_cast<std::int64_t>(sqlite3_column_int64(select, 0));
        else if (keyType == SQLITE_TEXT)
            key = std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)), sqlite3_column_bytes(select, 0));
        else
            return "its key is neither integer nor text";
        json::error_code jec;
        // Given an error code, parse reports bad JSON there and does not throw, so one bad row
        // cannot end the loop in open.
        value = json::parse(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                                             sqlite3_column_bytes(select, 1)),
                            jec);
        return jec ? "not readable: " + jec.message() : std::string();
    }

    // A blob key as an SQL literal (x'00ff'), anything else as SQLite's text of it.
    static std::string damagedKeyText(sqlite3_stmt* select) {
        if (sqlite3_column_type(select, 0) == SQLITE_BLOB) {
            const QByteArray bytes(static_cast<const char*>(sqlite3_column_blob(select, 0)), sqlite3_column_bytes(select, 0));
            return "x'" + bytes.toHex().toStdString() + "'";
        }
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        return text ? std::string(text, sqlite3_column_bytes(select, 0)) : std::string();
    }

    // Appends the damaged rows to the side file, then deletes them from the box's file; when the
    // side file cannot be written they stay where they are.
    void moveDamagedAside(Loaded& out, const std::vector<sqlite3_value*>& keys) {
        std::string lines;
        for (const Damaged& row : out.damaged) {
            // One JSON object a line; bytes that are not UTF-8 go as base64.
            json::object line{{"key", row.key}, {"reason", row.reason}};
            const QByteArray value = QByteArray::fromStdString(row.value);
            // Invalid bytes turn into U+FFFD on decoding, so they do not survive the round trip:
            // FF comes back as EF BF BD, and the value goes out as base64.
            if (QString::fromUtf8(value).toUtf8() == value) line["value"] = row.value;
            else line["value_base64"] = value.toBase64().toStdString();
            lines += json::serialize(line) + "\n";
        }
        QFile side(QString::fromStdString(m_damagedPath));
        // Append keeps rows saved by earlier opens. The flush hands Qt's buffer to the system, so
        // a write that fails only there is noticed before anything is deleted.
        if (!side.open(QIODevice::WriteOnly | QIODevice::Append) ||
            side.write(lines.data(), static_cast<qint64>(lines.size())) != static_cast<qint64>(lines.size()) ||
            !side.flush()) {
            out.sideFileError = side.errorString().toStdString();
            return;
        }
        side.close();
        sqlite3_stmt* del = nullptr;
        // A failure from here on leaves the rows in both files rather than in neither.
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
        bool ok = sqlite3_prepare_v2(m_db, "DELETE FROM entries WHERE k = ?1", -1, &del, nullptr) == SQLITE_OK;
        for (sqlite3_value* key : keys) {
            if (!ok) break;
            sqlite3_bind_value(del, 1, key);
            ok = sqlite3_step(del) == SQLITE_DONE;
            sqlite3_reset(del);
        }
        sqlite3_finalize(del);
        sqlite3_exec(m_db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // For errors before any row was read. The message and the cause are recorded first, as
    // readWhatCan runs more statements on the same connection.
    void fail(Loaded& out, int rc) {
        out.error = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        out.failure = failureOf(rc, m_db ? sqlite3_system_errno(m_db) : 0);
        readWhatCan(out);
        if (m_db) sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

    void readWhatCan(Loaded& out) {
        if (out.failure == BoxOpenFailure::damaged) salvage(out);
        else readUnchanged(out);
    }

    // A file that fails as a whole may still hold readable entries (a truncated file refuses
    // every read because its header names more pages than it has): read what can be read, in
    // key order, up to the first damaged page.
    void salvage(Loaded& out) {
        // The read starts again at the first row, so rows gathered before the failure would
        // otherwise appear twice.
        out.rows.clear();
        if (!m_db) return;
        // With this on, SQLite accepts a header that names more pages than the file has and goes
        // by the file's real size.
        sqlite3_exec(m_db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
        readRows(m_db, out.rows);
    }

    // A file that is whole but cannot be written (a full disk, a read-only folder): read without
    // changing anything on disk. First through the open connection, which also sees the write-
    // ahead log; failing that the file alone, as unchangeable, which needs neither the log nor
    // its index.
    void readUnchanged(Loaded& out) {
        out.rows.clear();
        // A partial result stays in out.rows, to be compared with that of the second attempt.
        if (m_db && readRows(m_db, out.rows)) return;
        std::vector<std::pair<BoxKey, json::value>> fileAlone;
        // Encoding keeps characters that have a meaning in a URI inside the path: a folder a#b
        // becomes a%23b instead of cutting the path short.
        const std::string uri =
            QUrl::fromLocalFile(QString::fromStdString(m_path)).toEncoded().toStdString() + "?immutable=1";
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK)
            readRows(db, fileAlone);
        sqlite3_close_v2(db);
        // The longer list wins and a tie keeps the first: 40 rows against 55 takes the file alone,
        // 40 against 40 does not.
        if (fileAlone.size() > out.rows.size()) out.rows = std::move(fileAlone);
    }

    // The readable entries in key order, up to the first failure; true when all were read.
    static bool readRows(sqlite3* db, std::vector<std::pair<BoxKey, json::value>>& rows) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT k, v FROM entries", -1, &select, nullptr) != SQLITE_OK) {
            sqlite3_finalize(select);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            BoxKey key;
            json::value value;
            // An unreadable row is passed over without a record, and does not turn the result to
            // false.
            if (readRow(select, key, value).empty()) rows.emplace_back(std::move(key), std::move(value));
        }
        sqlite3_finalize(select);
        return rc == SQLITE_DONE;
    }

    std::string m_path;
    std::string m_damagedPath;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_delete = nullptr;
};

Box::Box(QString name, QString directory, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_directory(std::move(directory)),
      m_worker(std::make_unique<QThreadPool>()) {
    // One thread: the file sees the writes in the order they were issued.
    m_worker->setMaxThreadCount(1);
    m_worker->setExpiryTimeout(-1);
}

Box::~Box() {
    // Lets the queued writes reach the file before the box lets go of it.
    m_worker->waitForDone();
    m_file.reset();
}

QString Box::filePath() const { return m_directory + QLatin1Char('/') + m_name + QLatin1String(".db"); }

QString Box::damagedRowsPath() const {
    return m_directory + QLatin1Char('/') + m_name + QLatin1String(".damaged-rows.jsonl");
}

QCoro::Task<> Box::open() {
    if (m_open) co_return;
    m_openFailure = BoxOpenFailure::none;
    auto file = std::make_shared<BoxFile>(filePath().toStdString(), damagedRowsPath().toStdString());
    QPointer<Box> self(this);
    // The future is a named local: a temporary holding captures inside co_await is
    // destroyed twice by GCC 12.
    auto future = QtConcurrent::run(m_worker.get(), [file] {
        auto out = std::make_shared<BoxFile::Loaded>();
        file->open(*out);
        return out;
    });
    auto loaded = co_await future;
    // The box may have been destroyed during the await, so no member is touched before this check.
    if (!self) throw StorageError("box destroyed while opening");
    const std::string name = m_name.toStdString();
    for (const auto& row : loaded->damaged)
        qInfo().noquote() << QString::fromStdString("[HiveStorage] " + name + ": skipped unreadable entry " + row.key +
                                                    " (" + row.reason + ")");
    if (!loaded->damaged.empty()) {
        if (loaded->sideFileError.empty())
            qInfo().noquote() << QString::fromStdString("[HiveStorage] " + name + ": " +
                                                        std::to_string(loaded->damaged.size()) +
                                                        " unreadable entries kept in ") + damagedRowsPath();
        else
            qInfo().noquote() << QString::fromStdString("[HiveStorage] " + name +
                                                        ": unreadable entries left in the box, the side file failed: " +
                                                        loaded->sideFileError);
    }
    m_damagedCount = loaded->damaged.size();
    if (!loaded->error.empty()) {
        m_openFailure = loaded->failure;
        m_salvaged = std::move(loaded->rows);
        throw StorageError(name + " cannot be opened: " + loaded->error);
    }
    m_entries.clear();
    for (auto& [key, value] : loaded->rows) m_entries.insert_or_assign(std::move(key), std::move(value));
    m_file = std::move(file);
    m_open = true;
}

// Empties m_salvaged as it hands it over: once a caller has taken the rows, openInMemory starts
// with an empty map.
std::vector<std::pair<BoxKey, json::value>> Box::takeSalvaged() { return std::exchange(m_salvaged, {}); }

void Box::openInMemory() {
    if (m_open) return;
    m_entries.clear();
    for (auto& [key, value] : takeSalvaged()) m_entries.insert_or_assign(std::move(key), std::move(value));
    m_file.reset();
    m_open = true;
}

void Box::moveFilesAside(const QString& stamp) {
    const QString base = filePath();
    // SQLite finds the log by the database's name plus -wal, so all three take the same new base:
    // box x with stamp S gives x.broken-S.db and x.broken-S.db-wal.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString from = base + QLatin1String(suffix);
        if (!QFileInfo::exists(from)) continue;
        const QString to = m_directory + QLatin1Char('/') + m_name + QLatin1String(".broken-") + stamp +
                           QLatin1String(".db") + QLatin1String(suffix);
        // Rename does not replace an existing file, so a stamp used twice throws; files moved
        // before the failure stay moved.
        if (!QFile::rename(from, to))
            throw StorageError("cannot move " + from.toStdString() + " to " + to.toStdString());
    }
}

// The pointer leads into m_entries: a later put changes the value behind it and a remove ends it,
// so it must not be kept across writes.
const json::value* Box::get(const BoxKey& key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::vector<BoxKey> Box::keys() const {
    std::vector<BoxKey> out;
    out.reserve(m_entries.size());
    for (const auto& entry : m_entries) out.push_back(entry.first);
    return out;
}

// The number of the last write that touched the key, a clear included, or 0 for none. Put as 3,
// then clear as 5: gives 5; put again as 6: gives 6.
std::uint64_t Box::lastWrite(const BoxKey& key) const {
    auto it = m_writeSeq.find(key);
    std::uint64_t seq = it == m_writeSeq.end() ? 0 : it->second;
    return std::max(seq, m_clearSeq);
}

QCoro::Task<> Box::put(BoxKey key, json::value value) {
    std::vector<std::pair<BoxKey, json::value>> one;
    one.emplace_back(std::move(key), std::move(value));
    co_await putAll(std::move(one));
}

QCoro::Task<> Box::putAll(std::vector<std::pair<BoxKey, json::value>> entries) {
    if (!m_open) throw StorageError(m_name.toStdString() + " is not open");
    if (entries.empty()) co_return;
    Undo undo;
    undo.seq = m_nextSeq++;
    std::vector<std::pair<BoxKey, std::optional<std::string>>> rows;
    rows.reserve(entries.size());
    for (auto& [key, value] : entries) {
        rows.emplace_back(key, json::serialize(value));
        auto it = m_entries.find(key);
        std::optional<json::value> previous;
        if (it != m_entries.end()) previous = std::move(it->second);
        undo.changes.push_back({key, std::move(previous), undo.seq});
        m_writeSeq[key] = undo.seq;
        m_entries.insert_or_assign(std::move(key), std::move(value));
    }
    // Sent before the file write, so listeners already see the new values; a failed write may send
    // it again from undo.
    Q_EMIT changed();
    co_await submit(std::move(rows), false, std::move(undo));
}

QCoro::Task<> Box::remove(BoxKey key) {
    if (!m_open) throw StorageError(m_name.toStdString() + " is not open");
    auto it = m_entries.find(key);
    if (it == m_entries.end()) co_return;
    Undo undo;
    undo.seq = m_nextSeq++;
    undo.changes.push_back({key, std::move(it->second), undo.seq});
    m_entries.erase(it);
    // The number stays after the entry has gone, so an older write that fails later does not bring
    // the key back.
    m_writeSeq[key] = undo.seq;
    std::vector<std::pair<BoxKey, std::optional<std::string>>> rows;
    rows.emplace_back(std::move(key), std::nullopt);
    Q_EMIT changed();
    co_await submit(std::move(rows), false, std::move(undo));
}

QCoro::Task<> Box::writeAll(std::vector<std::pair<BoxKey, std::optional<json::value>>> changes) {
    if (!m_open) throw StorageError(m_name.toStdString() + " is not open");
    Undo undo;
    undo.seq = m_nextSeq++;
    std::vector<std::pair<BoxKey, std::optional<std::string>>> rows;
    rows.reserve(changes.size());
    for (auto& [key, value] : changes) {
        auto it = m_entries.find(key);
        // Past this line a change without a value has a valid iterator, which the erase below
        // relies on.
        if (it == m_entries.end() && !value) continue;  // removing an absent key changes nothing
        std::optional<json::value> previous;
        if (it != m_entries.end()) previous = it->second;
        rows.emplace_back(key, value ? std::optional<std::string>(json::serialize(*value)) : std::nullopt);
        undo.changes.push_back({key, std::move(previous), undo.seq});
        m_writeSeq[key] = undo.seq;
        if (value) m_entries.insert_or_assign(std::move(key), std::move(*value));
        else m_entries.erase(it);
    }
    if (rows.empty()) co_return;
    Q_EMIT changed();
    co_await submit(std::move(rows), false, std::move(undo));
}

QCoro::Task<> Box::clear() {
    if (!m_open) throw StorageError(m_name.toStdString() + " is not open");
    if (m_entries.empty()) co_return;
    Undo undo;
    undo.seq = m_nextSeq++;
    undo.cleared = true;
    undo.clearedEntries = std::move(m_entries);
    m_entries.clear();
    // The per-key numbers can go because the clear's own is higher than each of them.
    m_writeSeq.clear();
    m_clearSeq = undo.seq;
    Q_EMIT changed();
    co_await submit({}, true, std::move(undo));
}

QCoro::Task<> Box::submit(std::vector<std::pair<BoxKey, std::optional<std::string>>> rows,
                          bool clearFirst, Undo undo) {
    if (!m_file) co_return;  // open on memory alone: the change stays there
    QPointer<Box> self(this);
    auto file = m_file;
    auto future = QtConcurrent::run(
        m_worker.get(), [file, rows = std::move(rows), clearFirst] { return file->write(rows, clearFirst); });
    std::string error = co_await future;
    if (error.empty()) co_return;
    if (self) this->undo(undo);
    throw StorageError(m_name.toStdString() + " write failed: " + error);
}

// Takes back a write only where it is still the latest for the key. With k put as 7 and again as
// 8, a failure of 7 finds lastWrite at 8 and leaves the newer value.
void Box::undo(const Undo& undo) {
    bool any = false;
    if (undo.cleared) {
        for (const auto& [key, value] : undo.clearedEntries) {
            if (lastWrite(key) != undo.seq) continue;
            m_entries.insert_or_assign(key, value);
            any = true;
        }
    }
    // Backwards, for a key given twice in one batch: over an old value 0, puts of 1 and 2 recorded
    // 0 and 1, so undoing restores 1 and then 0.
    for (auto it = undo.changes.rbegin(); it != undo.changes.rend(); ++it) {
        const Change& change = *it;
        if (lastWrite(change.key) != change.seq) continue;
        if (change.previous) m_entries.insert_or_assign(change.key, *change.previous);
        else m_entries.erase(change.key);
        any = true;
    }
    if (any) Q_EMIT changed();
}

QCoro::Task<> Box::compact() {
    if (!m_open || !m_file) co_return;
    auto file = m_file;
    // Queued behind the writes already issued, and later ones wait until it is done.
    auto future = QtConcurrent::run(m_worker.get(), [file] { return file->vacuum(); });
    std::string error = co_await future;
    if (!error.empty()) throw StorageError(m_name.toStdString() + " compaction failed: " + error);
}

}  // namespace zelvik::app
