#include "runtime/supervisor/child_process.h"

#include "common/completion.h"
#include "common/failures.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace brimlo {

ChildProcess::ChildProcess(QString program, QStringList arguments)
    : m_program(std::move(program)), m_arguments(std::move(arguments)) {
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) { onFinished(code); });
}

ChildProcess::~ChildProcess() {
    m_process.disconnect();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // A killed child ends at once; this only reaps it.
        m_process.waitForFinished(2000);
    }
}

QCoro::Task<void> ChildProcess::start() {
    Completion<bool> started;
    QObject guard;
    // Queued: whoever waits may destroy this object, which QProcess must not see while it is
    // still inside its own signal.
    connect(&m_process, &QProcess::started, &guard, [started]() mutable { started.complete(true); },
            Qt::QueuedConnection);
    connect(
        &m_process, &QProcess::errorOccurred, &guard,
        [started](QProcess::ProcessError error) mutable {
            if (error == QProcess::FailedToStart)
                started.complete(false);
        },
        Qt::QueuedConnection);
    m_process.setProgram(m_program);
    m_process.setArguments(m_arguments);
    m_process.start(QIODevice::ReadWrite);
    if (!co_await started)
        throw RuntimeLaunchError(startErrorCode(m_process));
}

void ChildProcess::onFinished(int code) {
    if (m_exitCode)
        return;
    m_outputEnded = true;
    Q_EMIT standardOutputEnded();
    m_exitCode = code;
    Q_EMIT exited(code);
}

QCoro::Task<bool> ChildProcess::waitForExit(Clock &clock, qint64 ms) {
    if (m_exitCode)
        co_return true;
    Completion<bool> done;
    QObject guard;
    connect(this, &ChildProcess::exited, &guard, [done]() mutable { done.complete(true); });
    std::unique_ptr<TimerHandle> timer;
    if (ms >= 0)
        timer = clock.startTimer(ms, [done]() mutable { done.complete(false); });
    co_return co_await done;
}

bool ChildProcess::requestTermination() {
    if (m_exitCode || m_process.state() == QProcess::NotRunning)
        return true;
#ifdef Q_OS_WIN
    HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(m_process.processId()));
    if (!handle)
        return false;
    const bool accepted = TerminateProcess(handle, 1) != 0;
    CloseHandle(handle);
    return accepted;
#else
    const qint64 pid = m_process.processId();
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
#endif
}

void ChildProcess::discardErrorOutput() {
    if (m_discardingErrors)
        return;
    m_discardingErrors = true;
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { m_process.readAllStandardError(); });
    m_process.readAllStandardError();
}

void ChildProcess::releaseWhenExited(std::unique_ptr<ChildProcess> child, QObject *owner) {
    ChildProcess *released = child.release();
    released->setParent(owner);
    if (released->hasExited() || released->m_process.state() == QProcess::NotRunning) {
        released->deleteLater();
        return;
    }
    connect(released, &ChildProcess::exited, released, &QObject::deleteLater);
}

std::optional<qint64> startErrorCode(const QProcess &process) {
    // QProcess tells the system's reason only as text ("execvp: Permission denied"); find the
    // code whose system message ends it.
    const QString reason = process.errorString();
#ifdef Q_OS_WIN
    constexpr int lastCode = 15999;
#else
    constexpr int lastCode = 255;
#endif
    std::optional<qint64> best;
    qsizetype bestLength = 0;
    for (int code = 1; code <= lastCode; ++code) {
        const QString message = qt_error_string(code);
        if (message.size() > bestLength && reason.endsWith(message)) {
            best = code;
            bestLength = message.size();
        }
    }
    return best;
}

} // namespace brimlo
