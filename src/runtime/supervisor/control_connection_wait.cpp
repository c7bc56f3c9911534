/*
 * Waits for the elevated service's control connection by racing a handshake on every connection
 * the listener accepts against the launcher's exit, accept errors and one overall deadline.
 * ControlConnectionRace keeps each candidate socket with its ControlHandshake in a list, learns
 * each verdict through a queued call, and completes one Completion with the first accepted socket
 * or fails it. awaitControlConnection destroys the race, aborting every other candidate, before it
 * closes the server, and only then returns the socket or rethrows.
 */
#include "runtime/supervisor/control_connection_wait.h"

#include "common/completion.h"
#include "common/failures.h"
#include "runtime/supervisor/control_handshake.h"
#include "runtime/supervisor/control_peer.h"
#include "runtime/supervisor/supervisor_limits.h"
#include "runtime/supervisor/supervisor_messages.h"

#include <list>

namespace brimlo {

namespace {

// Every RuntimeError built in this file carries the "environment" category and names the stage
// that failed.
RuntimeError environmentError(QString message, const char *stage) {
    return RuntimeError(std::move(message), QStringLiteral("environment"), QString::fromLatin1(stage));
}

// Maps the launcher's exit code to a consent, elevation or start failure; the pkexec codes are
// checked only off Windows, and any other code becomes process_start with the code in its message.
RuntimeError launcherExitError(int code) {
    if (code == consentDeclinedExitCode)
        return environmentError(supervisor_text::consentDeclined(), "uac_consent");
    if (code == contract::elevationUnavailableExitCode)
        return environmentError(supervisor_text::elevationUnavailable(), "uac_unavailable");
#ifndef Q_OS_WIN
    if (code == contract::pkexecDismissedExitCode)
        return environmentError(supervisor_text::consentDeclined(), "uac_consent");
    if (code == contract::pkexecNotAuthorizedExitCode)
        return environmentError(supervisor_text::elevationUnavailable(), "uac_unavailable");
#endif
    return environmentError(supervisor_text::tunStartFailed(code), "process_start");
}

// Every connection that reaches the listener gets its own handshake, all at once, so a peer
// that stays silent or lies costs only its own 5 s and never holds up the service. The first
// peer to prove itself wins; the 45 s run from the launch, across every rejected connection.
class ControlConnectionRace {
public:
    ControlConnectionRace(QTcpServer &server, ChildProcess &launcher, QByteArray token, Clock &clock)
        : m_server(server), m_launcher(launcher), m_token(std::move(token)), m_clock(clock) {}

    // Handshakes go first, so aborting their sockets cannot reach a handshake that still listens;
    // a destroyed handshake calls nothing.
    ~ControlConnectionRace() {
        for (Candidate &candidate : m_candidates) {
            candidate.handshake.reset();
            candidate.socket->abort();
        }
    }

    ControlConnectionRace(const ControlConnectionRace &) = delete;
    ControlConnectionRace &operator=(const ControlConnectionRace &) = delete;

    QCoro::Task<std::unique_ptr<QTcpSocket>> run() {
        // A launcher that already ended fails the wait at once with its own exit code instead of
        // running out the deadline.
        if (m_launcher.hasExited())
            throw launcherExitError(*m_launcher.exitCode());
        if (!m_server.isListening())
            throw environmentError(supervisor_text::noControlConnection(), "ipc_connect");

        // Queued: the waiter may destroy the server and the launcher, which must not happen
        // while they are inside their own signals.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_context, [this] { takeConnections(); },
                         Qt::QueuedConnection);
        // Any accept error ends the whole wait, not just one connection.
        QObject::connect(
            &m_server, &QTcpServer::acceptError, &m_context,
            [this] { m_outcome.fail(environmentError(supervisor_text::noControlConnection(), "ipc_connect")); },
            Qt::QueuedConnection);
        QObject::connect(
            &m_launcher, &ChildProcess::exited, &m_context, [this](int code) { m_outcome.fail(launcherExitError(code)); },
            Qt::QueuedConnection);
        // The deadline starts here and covers every connection, rejected ones included.
        m_deadline = m_clock.startTimer(controlConnectionDeadlineMs, [this] { onDeadline(); });
        // Takes the connections that were queued before newConnection was connected.
        takeConnections();

        QTcpSocket *winner = co_await m_outcome;
        // The winner is moved out of the list so the destructor does not abort it.
        for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it) {
            if (it->socket.get() != winner)
                continue;
            std::unique_ptr<QTcpSocket> connection = std::move(it->socket);
            m_candidates.erase(it);
            co_return connection;
        }
        throw environmentError(supervisor_text::noControlConnection(), "ipc_connect");
    }

private:
    struct Candidate {
        std::unique_ptr<QTcpSocket> socket;
        std::unique_ptr<ControlHandshake> handshake;
    };

    void takeConnections() {
        // nextPendingConnection hands the socket over as a child of the server; clearing the
        // parent leaves the unique_ptr as its only owner.
        while (QTcpSocket *pending = m_server.nextPendingConnection()) {
            std::unique_ptr<QTcpSocket> socket(pending);
            socket->setParent(nullptr);
            // After the deadline, after a decided outcome, or from an untrusted peer, a connection
            // is aborted unread and deleted on a later turn.
            if (m_deadlinePassed || m_outcome.isDone() || !isTrustedControlPeer(*socket)) {
                socket->abort();
                socket.release()->deleteLater();
                continue;
            }
            // The socket pointer is the candidate's key; std::list keeps each entry's address
            // fixed while other entries are erased.
            QTcpSocket *key = socket.get();
            m_candidates.push_back(Candidate{std::move(socket), nullptr});
            Candidate &candidate = m_candidates.back();
            candidate.handshake = std::make_unique<ControlHandshake>(
                *key, m_token, m_clock, [this, key](bool accepted) {
                    // On the next turn: this runs inside the connection's or the timer's own
                    // notification, and the outcome may destroy both.
                    QMetaObject::invokeMethod(
                        &m_context, [this, key, accepted] { onDecided(key, accepted); }, Qt::QueuedConnection);
                });
            candidate.handshake->start();
        }
    }

    // The first accepted socket completes the outcome; a rejected candidate is erased with its
    // already aborted socket and its handshake.
    void onDecided(QTcpSocket *key, bool accepted) {
        if (accepted) {
            m_outcome.complete(key);
            return;
        }
        for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it) {
            if (it->socket.get() != key)
                continue;
            m_candidates.erase(it);
            break;
        }
        // Once the deadline has passed and the last pending handshake failed, the failure is
        // uac_wait rather than a timeout.
        if (m_deadlinePassed && m_candidates.empty())
            m_outcome.fail(environmentError(supervisor_text::consentWaitExpired(), "uac_wait"));
    }

    void onDeadline() {
        // From now on takeConnections refuses every new connection.
        m_deadlinePassed = true;
        // Peers already proving themselves still get their own few seconds.
        if (m_candidates.empty())
            m_outcome.fail(TimeoutError(supervisor_text::consentWaitExpired()));
    }

    QTcpServer &m_server;
    ChildProcess &m_launcher;
    QByteArray m_token;
    Clock &m_clock;
    // Context for every connection and queued call of the race, so all of them end when the race
    // is destroyed.
    QObject m_context;
    Completion<QTcpSocket *> m_outcome;
    std::unique_ptr<TimerHandle> m_deadline;
    bool m_deadlinePassed = false;
    // Candidates whose handshakes are pending or decided; only the winner leaves the list before
    // destruction.
    std::list<Candidate> m_candidates;
};

} // namespace

// The race lives in its own scope so its destructor has run before server.close(); the failure is
// held and rethrown afterwards, so listening stops whether a socket won or not.
QCoro::Task<std::unique_ptr<QTcpSocket>> awaitControlConnection(QTcpServer &server, ChildProcess &launcher,
                                                                 QByteArray token, Clock &clock) {
    std::unique_ptr<QTcpSocket> connection;
    std::exception_ptr failure;
    {
        ControlConnectionRace race(server, launcher, std::move(token), clock);
        try {
            QCoro::Task<std::unique_ptr<QTcpSocket>> waiting = race.run();
            connection = co_await std::move(waiting);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    server.close();
    if (failure)
        std::rethrow_exception(failure);
    co_return connection;
}

} // namespace brimlo
