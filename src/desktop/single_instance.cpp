/*
 * Keeps one client per user. claim takes an exclusive non-blocking flock on a lock file in a
 * private directory and, if it gets it, listens on a local socket beside that file. A process that
 * does not get the lock connects to that socket and writes the activation line. The lock
 * descriptor and server live as long as the object, so the lock is held until the destructor or
 * process exit; privateRuntimeDirectory picks and creates the directory both sides must agree on.
 */
#include "desktop/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimlo {

namespace {

const QString lockName = QStringLiteral("instance.lock");
const QString socketName = QStringLiteral("instance.socket");
constexpr int connectTimeoutMs = 1000;
constexpr int ownerStartupMs = 5000;

// A directory we own, not a link, with no group or other access.
bool isPrivateDirectory(const QByteArray &path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    // lstat judges a symbolic link as itself, so it fails S_ISDIR; any group or other permission
    // bit (mode & 077) rejects the directory.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool makePrivateDirectory(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is accepted only after the same owner and mode check, so a directory
    // someone else made at that path is refused.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateDirectory(native);
}

} // namespace

QString privateRuntimeDirectory(const QString &xdgRuntimeDir) {
    // XDG_RUNTIME_DIR counts only when it is absolute and itself private; otherwise the per-uid
    // directory under the temp path is tried, and an empty result means neither could be made
    // private.
    if (xdgRuntimeDir.startsWith(QLatin1Char('/')) && isPrivateDirectory(QFile::encodeName(xdgRuntimeDir))) {
        const QString directory = xdgRuntimeDir + QStringLiteral("/brimlo");
        return makePrivateDirectory(directory) ? directory : QString();
    }
    const QString fallback = QDir::tempPath() + QStringLiteral("/brimlo-") + QString::number(::getuid());
    return makePrivateDirectory(fallback) ? fallback : QString();
}

SingleInstance::SingleInstance(QString directory, QObject *parent) : QObject(parent), m_directory(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Role SingleInstance::claim() {
    if (m_directory.isEmpty())
        return Role::unguarded;
    const QByteArray lockPath = QFile::encodeName(m_directory + QLatin1Char('/') + lockName);
    // O_NOFOLLOW refuses a link placed at the lock path, and O_CLOEXEC keeps launched child
    // processes from inheriting the lock.
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return Role::unguarded;
    // Holding the lock but failing to listen gives unguarded rather than primary, and the
    // descriptor stays open.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
        return listen() ? Role::primary : Role::unguarded;
    ::close(m_lockFd);
    m_lockFd = -1;
    // The owner may still be starting: give it a moment to open its socket.
    QDeadlineTimer deadline(ownerStartupMs);
    // Retries every 100 ms for up to ownerStartupMs, blocking the calling thread; each attempt can
    // itself wait up to connectTimeoutMs.
    while (!deadline.hasExpired()) {
        if (notifyOwner())
            return Role::secondary;
        QThread::msleep(100);
    }
    return Role::secondary;
}

bool SingleInstance::notifyOwner() {
    QLocalSocket socket;
    socket.connectToServer(m_directory + QLatin1Char('/') + socketName);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(activationMessage);
    if (!socket.waitForBytesWritten(connectTimeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    const QString path = m_directory + QLatin1Char('/') + socketName;
    // The lock is ours, so a socket file left here belongs to a client that has ended.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    // UserAccessOption limits who may connect to the socket to this user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path))
        return false;
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        // Takes every queued connection; each client object deletes itself once it disconnects.
        while (QLocalSocket *client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // Only the one fixed request is understood; anything else is dropped.
                if (!client->canReadLine() && client->bytesAvailable() < 64)
                    return;
                // A partial chunk below 64 bytes waits for more data; after that one bounded line
                // is compared whole, so "show" without its newline or with extra text is not an
                // activation, and the client is disconnected either way.
                const QByteArray line = client->readLine(64);
                if (line == activationMessage)
                    Q_EMIT activationRequested();
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

} // namespace brimlo

#include "moc_single_instance.cpp"
