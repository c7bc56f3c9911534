/*
 * Wraps one runtime process and, for TUN, its control socket behind WireProcess: inputDevice picks
 * the live sink, write and flush send through it, and subscribeLines feeds output chunks into a
 * LineStream. m_inputClosed, m_lines and m_connections are shared state: closeInputSink makes
 * every later write and flush fail, and cancelSubscriptions stops delivery before the process or
 * socket goes away. Teardown always disconnects signals first, then either deletes the objects
 * later on the event loop or requests termination.
 */
#include "runtime/supervisor/runtime_generation.h"

#include "common/completion.h"
#include "common/failures.h"
#include "runtime/wire/wire_protocol.h"

namespace brimlo {

RuntimeGeneration::RuntimeGeneration(std::unique_ptr<ChildProcess> process, DesktopRuntimePrivilege privilege,
                                     std::unique_ptr<QTcpSocket> control)
    : m_process(std::move(process)), m_privilege(privilege), m_control(std::move(control)) {}

// Subscriptions are cancelled and each object's signals disconnected before the deferred delete,
// so a signal still emitted before deletion reaches neither the line stream nor the owner.
RuntimeGeneration::~RuntimeGeneration() {
    cancelSubscriptions();
    if (m_control) {
        m_control->disconnect();
        m_control.release()->deleteLater();
    }
    if (m_process) {
        m_process->disconnect();
        m_process.release()->deleteLater();
    }
}

// Checked in this order: a closed sink stays closed even while the socket or child is alive, and a
// TUN generation depends only on its socket's state, never on the launcher process.
QIODevice *RuntimeGeneration::inputDevice() const {
    if (m_inputClosed)
        return nullptr;
    if (m_control)
        return m_control->state() == QAbstractSocket::ConnectedState ? m_control.get() : nullptr;
    if (m_process->hasExited() || m_process->process().state() != QProcess::Running)
        return nullptr;
    return &m_process->process();
}

bool RuntimeGeneration::hasInputSink() const { return inputDevice() != nullptr; }

// A short write counts as failure: writing 10 bytes and getting 7 back throws, just as having no
// sink does.
void RuntimeGeneration::write(QByteArrayView bytes) {
    QIODevice *sink = inputDevice();
    if (!sink || sink->write(bytes.data(), bytes.size()) != bytes.size())
        throw StateError(inputUnavailableMessage());
}

// Each round waits for one signal on the sink: bytesWritten resolves true and the loop checks
// bytesToWrite again, while close, exit, disconnect or a write error resolves false and throws.
QCoro::Task<void> RuntimeGeneration::flush() {
    for (;;) {
        QIODevice *sink = inputDevice();
        if (!sink)
            throw StateError(inputUnavailableMessage());
        if (sink->bytesToWrite() == 0)
            co_return;

        Completion<bool> progressed;
        // Destroying guard at the end of each round drops that round's connections, so old lambdas
        // never fire on a later round.
        QObject guard;
        QObject::connect(sink, &QIODevice::bytesWritten, &guard, [progressed]() mutable { progressed.complete(true); });
        QObject::connect(sink, &QIODevice::aboutToClose, &guard, [progressed]() mutable { progressed.complete(false); });
        QObject::connect(m_process.get(), &ChildProcess::exited, &guard,
                         [progressed]() mutable { progressed.complete(false); });
        if (m_control) {
            QObject::connect(m_control.get(), &QTcpSocket::disconnected, &guard,
                             [progressed]() mutable { progressed.complete(false); });
            QObject::connect(m_control.get(), &QTcpSocket::errorOccurred, &guard,
                             [progressed]() mutable { progressed.complete(false); });
        } else {
            QObject::connect(&m_process->process(), &QProcess::errorOccurred, &guard,
                             [progressed](QProcess::ProcessError error) mutable {
                                 if (error == QProcess::WriteError)
                                     progressed.complete(false);
                             });
        }
        if (!co_await progressed)
            throw StateError(inputUnavailableMessage());
    }
}

// True only while a process exists that has not exited yet.
bool RuntimeGeneration::hasKnownExit() const { return m_process && !m_process->hasExited(); }

void RuntimeGeneration::subscribeLines(LineStream::Handlers handlers) {
    m_lines = std::make_unique<LineStream>(std::move(handlers));
    LineStream *lines = m_lines.get();
    if (m_control) {
        QTcpSocket *socket = m_control.get();
        // These connections have no context object, so they stay until cancelSubscriptions
        // disconnects them.
        m_connections.push_back(QObject::connect(socket, &QTcpSocket::readyRead, [lines, socket] {
            lines->pushBytes(socket->readAll());
        }));
        m_connections.push_back(QObject::connect(socket, &QTcpSocket::disconnected, [lines, socket] {
            if (socket->bytesAvailable() > 0)
                lines->pushBytes(socket->readAll());
            lines->pushEnd();
        }));
        m_connections.push_back(
            QObject::connect(socket, &QTcpSocket::errorOccurred, [lines, socket](QAbstractSocket::SocketError error) {
                // The peer closing is the stream's end, reported by disconnected().
                if (error != QAbstractSocket::RemoteHostClosedError)
                    lines->pushError(std::make_exception_ptr(StateError(socket->errorString())));
            }));
        // readyRead fires only for new data, so bytes buffered before the connections existed are
        // pushed by hand, and a socket already down ends the stream at once.
        if (socket->bytesAvailable() > 0)
            lines->pushBytes(socket->readAll());
        if (m_lines && socket->state() != QAbstractSocket::ConnectedState)
            lines->pushEnd();
        return;
    }

    QProcess *child = &m_process->process();
    m_connections.push_back(QObject::connect(child, &QProcess::readyReadStandardOutput, [lines, child] {
        lines->pushBytes(child->readAllStandardOutput());
    }));
    m_connections.push_back(QObject::connect(m_process.get(), &ChildProcess::standardOutputEnded, [lines, child] {
        const QByteArray rest = child->readAllStandardOutput();
        if (!rest.isEmpty())
            lines->pushBytes(rest);
        lines->pushEnd();
    }));
    // Output read before the connections existed is drained here, and output that already ended is
    // reported as the end now, since its signal may already have passed.
    const QByteArray early = child->readAllStandardOutput();
    if (!early.isEmpty())
        lines->pushBytes(early);
    if (m_process->hasStandardOutputEnded())
        lines->pushEnd();
}

void RuntimeGeneration::cancelSubscriptions() {
    // Disconnecting before cancel keeps any later chunk from being pushed into a cancelled stream.
    for (const auto &connection : m_connections)
        QObject::disconnect(connection);
    m_connections.clear();
    if (m_lines)
        m_lines->cancel();
}

void RuntimeGeneration::closeInputSink() {
    // Set first so inputDevice returns null at once and every later write or flush throws, even
    // before the socket actually disconnects.
    m_inputClosed = true;
    if (m_control) {
        // On the next turn: this may run inside the connection's own read notification, where a
        // synchronous close would end the line stream in the middle of a line.
        QTcpSocket *control = m_control.get();
        QMetaObject::invokeMethod(control, [control] { control->disconnectFromHost(); }, Qt::QueuedConnection);
    } else
        m_process->process().closeWriteChannel();
}

void RuntimeGeneration::destroyControlConnection() {
    // abort drops the connection at once and discards unsent bytes, unlike the queued
    // disconnectFromHost in closeInputSink.
    if (m_control)
        m_control->abort();
}

void RuntimeGeneration::endNow() {
    // Signals are disconnected before ending, so the exit or disconnect this causes reaches no
    // handler.
    cancelSubscriptions();
    if (m_control) {
        m_control->disconnect();
        m_control->abort();
    }
    if (m_process) {
        m_process->disconnect();
        m_process->requestTermination();
    }
}

} // namespace brimlo
