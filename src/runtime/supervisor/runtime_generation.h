#pragma once
// One started runtime process with its streams and privilege: a generation. Requests go to its
// input sink (the child's standard input, or the TUN service's control connection); its lines
// come from standard output or from the control connection after the handshake.

#include "runtime/supervisor/child_process.h"
#include "runtime/supervisor/desktop_runtime_privilege.h"
#include "runtime/wire/line_stream.h"
#include "runtime/wire/wire_process.h"

#include <QMetaObject>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace brimlo {

class RuntimeGeneration final : public WireProcess {
public:
    // control is the accepted connection of a TUN generation, none for a user generation.
    RuntimeGeneration(std::unique_ptr<ChildProcess> process, DesktopRuntimePrivilege privilege,
                      std::unique_ptr<QTcpSocket> control = nullptr);
    // The process and connection are deleted later, on the event loop: a generation may be
    // released from inside one of their signals.
    ~RuntimeGeneration() override;
    RuntimeGeneration(const RuntimeGeneration &) = delete;
    RuntimeGeneration &operator=(const RuntimeGeneration &) = delete;

    DesktopRuntimePrivilege privilege() const { return m_privilege; }
    ChildProcess &process() { return *m_process; }
    bool hasControlConnection() const { return m_control != nullptr; }

    bool hasInputSink() const override;
    void write(QByteArrayView bytes) override;
    QCoro::Task<void> flush() override;
    // The exit is still to come, so it can be awaited.
    bool hasKnownExit() const override;

    // Starts reading lines: what arrived already first, then every later chunk.
    void subscribeLines(LineStream::Handlers handlers);
    // Stops the line subscription; nothing is delivered after this.
    void cancelSubscriptions();

    // Closes standard input, or the control connection once what was written has gone out.
    void closeInputSink();
    // Drops the control connection at once.
    void destroyControlConnection();

    // Ends the process now, with no notification (the owner is going away).
    void endNow();

private:
    QIODevice *inputDevice() const;

    std::unique_ptr<ChildProcess> m_process;
    DesktopRuntimePrivilege m_privilege;
    std::unique_ptr<QTcpSocket> m_control;
    bool m_inputClosed = false;
    std::unique_ptr<LineStream> m_lines;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace brimlo
