/*
 * Lets a second launch pass its arguments to the running copy over a local socket. The constructor
 * settles the socket's path once, and an empty path turns both forwarding and listening off. A
 * launch must try forwardToRunning first and call listen only when that fails, because listen
 * removes whatever blocks the name. On the receiving side acceptConnection gathers one whole
 * message per connection, closes it and emits the arguments.
 */
#include "zelvik/host/single_instance.hpp"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelvik::host {
namespace {

// A real folder (not a link) owned by this user with no access for group or others.
bool isPrivateDirectory(const QByteArray& path) {
    struct stat st {};
    // lstat looks at the path itself, so a link to a private folder is refused too.
    if (path.isEmpty() || path.front() != '/' || ::lstat(path.constData(), &st) != 0) return false;
    // Any bit for group or others disqualifies: 0755 & 077 leaves 055, 0700 leaves 0.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

QString privateSocketDirectory(const QString& fallback) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateDirectory(runtime)) return QString::fromLocal8Bit(runtime);
    const QByteArray own = QFile::encodeName(fallback);
    if (own.isEmpty() || own.front() != '/') return {};
    // Parents as usual, the folder itself private from the start.
    QDir().mkpath(QFileInfo(fallback).absolutePath());
    // A folder that already exists may have any owner or mode, so the check below decides for it
    // as well.
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateDirectory(own) ? fallback : QString();
}

SingleInstance::SingleInstance(const QString& identifier, const QString& fallbackDirectory, QObject* parent)
    : QObject(parent) {
    const QString dir = privateSocketDirectory(fallbackDirectory);
    const QString path = dir + QLatin1Char('/') + identifier;
    // sun_path holds the path and its NUL.
    if (!dir.isEmpty() && QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un{}.sun_path)))
        m_name = path;
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::forwardToRunning(const QStringList& arguments, int timeoutMs) {
    if (m_name.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    QDataStream pack(&message, QIODevice::WriteOnly);
    pack << arguments;
    QDataStream out(&socket);
    // Sent as one byte array, the list carries its total length in front, which tells the receiver
    // when it has everything.
    out << message;
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running copy closes the connection once it has the message.
    socket.waitForDisconnected(timeoutMs);
    // The result of the wait for the close is not used: once the bytes are written, the launch
    // counts as forwarded.
    return true;
}

bool SingleInstance::listen() {
    if (m_name.isEmpty()) return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    if (m_server->listen(m_name)) return true;
    // A socket file left behind keeps the name taken, so it is removed and listening is tried once
    // more.
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            QByteArray message;
            in >> message;
            // A failed commit rolls the stream back, so the next readyRead reads again from the
            // start of the message.
            if (!in.commitTransaction()) return;  // wait for the rest
            QStringList arguments;
            QDataStream unpack(message);
            unpack >> arguments;
            socket->disconnectFromServer();
            Q_EMIT activationRequested(arguments);
        });
    }
}

}  // namespace zelvik::host
