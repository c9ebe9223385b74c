// One running copy per user: a local socket named after the bundle identifier. A second
// launch hands its arguments to the first and quits.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace zelvik::host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& identifier, QObject* parent = nullptr);
    ~SingleInstance() override;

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
