// One running copy per user: a local socket named after the bundle identifier, in a folder only
// this user can reach (another user's process listening there would receive the forwarded
// links). A second launch hands its arguments to the first and quits.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace zelvik::host {

// The user's private folder for the socket: $XDG_RUNTIME_DIR when it is a folder of this user
// that nobody else may enter, else `fallback` (made 0700 when missing). Empty when neither
// qualifies.
QString privateSocketDirectory(const QString& fallback);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `fallbackDirectory`: where the socket lives when $XDG_RUNTIME_DIR does not qualify
    // (the host passes a folder of the app's own data).
    SingleInstance(const QString& identifier, const QString& fallbackDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's full path; empty when no private folder could be had (then the program
    // runs without the single-instance rule rather than listen where others can).
    const QString& socketName() const { return m_name; }
    // True when a running copy accepted the activation: this process should quit.
    bool forwardToRunning(const QStringList& arguments, int timeoutMs = 2000);
    // Becomes the running copy (replacing a socket left by a crashed one).
    bool listen();

Q_SIGNALS:
    // A later launch asked to bring this copy to the front.
    void activationRequested(const QStringList& arguments);

private:
    void acceptConnection();

    QString m_name;
    QLocalServer* m_server = nullptr;
};

}  // namespace zelvik::host
