#pragma once
// One client per user session: the first process holds a lock and listens on a local socket in
// the user's private runtime directory; a later start asks it to show its window and exits.
//
// The directory is $XDG_RUNTIME_DIR/brimlo (or /tmp/brimlo-<uid> without one). It must be a
// real directory owned by this user with no access for anyone else; otherwise another local
// user could plant the socket, and no guard is taken.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace brimlo {

// The private directory for the lock and socket, created when missing; "" when it cannot be
// made safe. environment supplies XDG_RUNTIME_DIR (tests give their own).
QString privateRuntimeDirectory(const QString &xdgRuntimeDir);

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,   // this process owns the session; activation requests arrive as signals
        secondary, // another client runs and was asked to show its window
        unguarded  // no safe directory: run without a guard
    };

    explicit SingleInstance(QString directory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands the request to the process that holds it. Blocks for at most
    // a few seconds while a starting owner opens its socket.
    Role claim();

    static constexpr const char *activationMessage = "show\n";

Q_SIGNALS:
    // Another start asked this client to show itself.
    void activationRequested();

private:
    bool notifyOwner();
    bool listen();

    QString m_directory;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace brimlo
