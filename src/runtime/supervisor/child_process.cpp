/*
 * Starts one program as a child process through QProcess and reports its start, its single exit
 * and its forced end. On POSIX, start() pairs QProcess with ExecErrorChannel, a close-on-exec pipe
 * over which the child reports the errno of a failed exec, so RuntimeLaunchError can carry the
 * system's code. The waits for start and for exit are completions fed by connections bound to a
 * local guard object, so the connections vanish when the wait ends. onFinished records the exit
 * code once and emits standardOutputEnded before exited.
 */
#include "runtime/supervisor/child_process.h"

#include "common/completion.h"
#include "common/failures.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <vector>
#endif

namespace brimlo {

#ifndef Q_OS_WIN
namespace {

// QProcess tells why an exec failed only as text. The child makes the same exec itself first,
// just before QProcess would, and on failure passes errno through a pipe that the exec closes
// when it succeeds.
class ExecErrorChannel {
public:
    // The encoded path doubles as argv[0]; every string is encoded here in the parent because the
    // child may only make async-signal-safe calls.
    ExecErrorChannel(const QString &program, const QStringList &arguments) {
        m_path = QFile::encodeName(program);
        m_arguments.push_back(m_path);
        for (const QString &argument : arguments)
            m_arguments.push_back(QFile::encodeName(argument));
        // m_argv points into the byte arrays of m_arguments, so m_arguments must not change after
        // this loop; the list ends with the null pointer that execv needs.
        for (QByteArray &argument : m_arguments)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        int fds[2];
        // O_CLOEXEC closes the child's copy of the write end on a successful exec, so nothing
        // arrives; O_NONBLOCK keeps code() from blocking when nothing was written. When pipe2
        // fails both ends stay -1 and no code is ever reported.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_readEnd = fds[0];
            m_writeEnd = fds[1];
        }
    }
    ~ExecErrorChannel() {
        closeChildEnd();
        if (m_readEnd >= 0)
            ::close(m_readEnd);
    }
    ExecErrorChannel(const ExecErrorChannel &) = delete;
    ExecErrorChannel &operator=(const ExecErrorChannel &) = delete;

    // Runs in the child between fork and exec: only async-signal-safe calls.
    std::function<void()> modifier() {
        // No modifier without a pipe, or when the program has no slash: execv does not search
        // PATH, so it would try a bare name in the working directory only.
        if (m_writeEnd < 0 || !m_path.contains('/'))
            return {};
        // The lambda captures plain values only, so running it in the child copies and allocates
        // nothing; path and argv stay valid only while this channel lives.
        const int writeEnd = m_writeEnd;
        const char *path = m_path.constData();
        char *const *argv = m_argv.data();
        return [writeEnd, path, argv] {
            ::execv(path, argv);
            // Reached only when execv failed; errno is saved before write can change it.
            const int code = errno;
            [[maybe_unused]] const ssize_t written = ::write(writeEnd, &code, sizeof code);
        };
    }

    // Called after start so that the parent's copy is closed and the child holds the only write
    // end.
    void closeChildEnd() {
        if (m_writeEnd >= 0)
            ::close(m_writeEnd);
        m_writeEnd = -1;
    }

    // A code comes back only when a whole int arrived and it is positive; an empty, short or
    // failed read gives nullopt.
    std::optional<qint64> code() const {
        int value = 0;
        if (m_readEnd >= 0 && ::read(m_readEnd, &value, sizeof value) == ssize_t(sizeof value) && value > 0)
            return value;
        return std::nullopt;
    }

private:
    QByteArray m_path;
    std::vector<QByteArray> m_arguments;
    std::vector<char *> m_argv;
    int m_readEnd = -1;
    int m_writeEnd = -1;
};

} // namespace
#endif

ChildProcess::ChildProcess(QString program, QStringList arguments)
    : m_program(std::move(program)), m_arguments(std::move(arguments)) {
    // The exit status is dropped: a crash reaches onFinished with QProcess's exit code just as a
    // normal exit does.
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) { onFinished(code); });
    // Standard error is read and thrown away as it arrives, so its buffer never grows.
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { m_process.readAllStandardError(); });
}

// Disconnecting first keeps onFinished from emitting signals while the object is being destroyed.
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
    // Connections made with guard as their context end when start() returns and guard is
    // destroyed, so a late signal cannot reach a finished wait.
    QObject guard;
    // Queued: whoever waits may destroy this object, which QProcess must not see while it is
    // still inside its own signal.
    connect(&m_process, &QProcess::started, &guard, [started]() mutable { started.complete(true); },
            Qt::QueuedConnection);
    connect(
        &m_process, &QProcess::errorOccurred, &guard,
        [started](QProcess::ProcessError error) mutable {
            // Other process errors, such as a crash after the start, do not decide the start.
            if (error == QProcess::FailedToStart)
                started.complete(false);
        },
        Qt::QueuedConnection);
    m_process.setProgram(m_program);
    m_process.setArguments(m_arguments);
#ifdef Q_OS_WIN
    m_process.start(QIODevice::ReadWrite);
    if (!co_await started)
        throw RuntimeLaunchError();
#else
    // The channel must outlive m_process.start(), which runs the modifier in the forked child.
    ExecErrorChannel execError(m_program, m_arguments);
    m_process.setChildProcessModifier(execError.modifier());
    m_process.start(QIODevice::ReadWrite);
    // Clears the modifier, whose captured pointers die with the channel when this function
    // returns.
    m_process.setChildProcessModifier({});
    execError.closeChildEnd();
    // On a failed start the errno from the pipe, when one arrived, goes into the error.
    if (!co_await started)
        throw RuntimeLaunchError(execError.code());
#endif
}

void ChildProcess::onFinished(int code) {
    // Only the first finish counts; a repeated finished signal emits nothing.
    if (m_exitCode)
        return;
    m_outputEnded = true;
    Q_EMIT standardOutputEnded();
    m_exitCode = code;
    Q_EMIT exited(code);
}

// An exit already seen returns true at once without a timer; otherwise the first of exited and the
// timer decides, and both end with the coroutine.
QCoro::Task<bool> ChildProcess::waitForExit(Clock &clock, qint64 ms) {
    if (m_exitCode)
        co_return true;
    Completion<bool> done;
    QObject guard;
    connect(this, &ChildProcess::exited, &guard, [done]() mutable { done.complete(true); });
    std::unique_ptr<TimerHandle> timer;
    // A negative ms starts no timer, so only the exit can complete the wait.
    if (ms >= 0)
        timer = clock.startTimer(ms, [done]() mutable { done.complete(false); });
    co_return co_await done;
}

// True also when nothing is left to end.
bool ChildProcess::requestTermination() {
    if (m_exitCode || m_process.state() == QProcess::NotRunning)
        return true;
#ifdef Q_OS_WIN
    HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(m_process.processId()));
    if (!handle)
        return false;
    // On Windows the process ends with exit code 1; on POSIX it gets SIGKILL, which cannot be
    // caught.
    const bool accepted = TerminateProcess(handle, 1) != 0;
    CloseHandle(handle);
    return accepted;
#else
    const qint64 pid = m_process.processId();
    // A pid of 0 means no process, so the request counts as refused.
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
#endif
}

// Ownership passes from the unique_ptr to owner as Qt parent.
void ChildProcess::releaseWhenExited(std::unique_ptr<ChildProcess> child, QObject *owner) {
    ChildProcess *released = child.release();
    released->setParent(owner);
    // An ended process is deleted on a later event-loop turn; a running one at its exited signal,
    // or with owner if owner goes first.
    if (released->hasExited() || released->m_process.state() == QProcess::NotRunning) {
        released->deleteLater();
        return;
    }
    connect(released, &ChildProcess::exited, released, &QObject::deleteLater);
}

} // namespace brimlo

#include "moc_child_process.cpp"
