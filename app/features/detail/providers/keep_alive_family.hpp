// Loads keyed by title or person, shared by every page that shows the same key and kept for a
// while after the last page went: a loaded value stays until 300 s after its load started; a
// failed load (an error, or no value) goes with its last page, so opening the key again asks
// again. Time is read from a clock the tests move; a timer sweeps once the time is up. UI
// thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zelvik::app {

// What a page watches of one load.
class LoadState : public QObject {
    Q_OBJECT
public:
    enum class Status { loading, loaded, failed };
    Status status = Status::loading;
    QString error;  // the failure's text
Q_SIGNALS:
    void changed();
};

template <typename Key, typename Value>
class KeepAliveFamily {
public:
    using Loader = std::function<QCoro::Task<std::optional<Value>>(Key)>;
    static constexpr std::int64_t kKeepAliveMs = 300'000;

    // `owner` parents the sweep timer.
    KeepAliveFamily(Loader load, std::function<std::int64_t()> steadyMs, QObject* owner)
        : m_load(std::move(load)), m_now(std::move(steadyMs)), m_timer(new QTimer(owner)) {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { sweep(); });
    }

    ~KeepAliveFamily() {
        *m_alive = false;
        delete m_timer;
    }
    KeepAliveFamily(const KeepAliveFamily&) = delete;
    KeepAliveFamily& operator=(const KeepAliveFamily&) = delete;

    // Starts the load unless one is kept or running (a failed one starts again); every acquire
    // needs one release.
    LoadState* acquire(const Key& key) {
        sweep();
        const auto [it, added] = m_entries.try_emplace(key);
        // Counted before the load starts: a load can end inside start() (a task runs up to its
        // first suspension at once, and a loader may throw or answer without one), and an
        // unwatched ended entry would be swept there.
        ++it->second.watchers;
        // A failure is never handed to a new page, even while the page that saw it is still
        // on its way out.
        if (added || it->second.failed) start(key, it->second);
        return it->second.state.get();
    }
    void release(const Key& key) {
        const auto it = m_entries.find(key);
        if (it == m_entries.end() || --it->second.watchers > 0) return;
        sweep();
    }
    // The loaded value, none while loading, failed or unknown.
    const std::optional<Value>* value(const Key& key) const {
        const auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->second.value;
    }
    // Loads every watched key again (the service changed); unwatched ones are dropped.
    void reloadAll() {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.watchers == 0) {
                it = m_entries.erase(it);
                continue;
            }
            start(it->first, it->second);
            ++it;
        }
    }
    // Drops unwatched entries whose time is up or whose load failed.
    void sweep() {
        const std::int64_t now = m_now();
        std::optional<std::int64_t> next;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            Entry& e = it->second;
            if (e.watchers > 0 || e.state->status == LoadState::Status::loading) {
                ++it;
                continue;
            }
            const std::int64_t left = e.startedMs + kKeepAliveMs - now;
            if (e.failed || left <= 0) {
                it = m_entries.erase(it);
                continue;
            }
            next = next ? std::min(*next, left) : left;
            ++it;
        }
        if (next) m_timer->start(static_cast<int>(*next));
    }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::unique_ptr<LoadState> state = std::make_unique<LoadState>();
        std::optional<Value> value;
        int watchers = 0;
        std::int64_t startedMs = 0;
        int generation = 0;
        bool failed = false;  // an error or no value: not kept
    };

    void start(const Key& key, Entry& entry) {
        entry.startedMs = m_now();
        const int generation = ++entry.generation;
        entry.value.reset();
        entry.failed = false;
        entry.state->status = LoadState::Status::loading;
        entry.state->error.clear();
        Q_EMIT entry.state->changed();
        run(key, generation);
    }

    QCoro::Task<> run(Key key, int generation) {
        const std::shared_ptr<bool> alive = m_alive;
        std::optional<Value> value;
        QString error;
        bool failed = false;
        try {
            value = co_await m_load(key);
            failed = !value;
        } catch (const std::exception& e) {
            failed = true;
            error = QString::fromUtf8(e.what());
        }
        // The family may be gone, or have dropped or restarted the entry meanwhile.
        if (!*alive) co_return;
        const auto it = m_entries.find(key);
        if (it == m_entries.end() || it->second.generation != generation) co_return;
        Entry& entry = it->second;
        entry.value = std::move(value);
        entry.state->status = failed && !error.isEmpty() ? LoadState::Status::failed : LoadState::Status::loaded;
        entry.state->error = error;
        // A load that gave nothing is shown as no value, and not kept either.
        entry.failed = failed;
        Q_EMIT entry.state->changed();
        // Not `entry` any more: a watcher may have left on the signal and taken it.
        sweep();
    }

    Loader m_load;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::function<std::int64_t()> m_now;
    QTimer* m_timer;
    std::map<Key, Entry> m_entries;
};

}  // namespace zelvik::app
