#pragma once
// One child process started without a shell, with piped standard streams: its start, its exit
// code, forced termination, and waits for its exit on the injectable clock. What the child
// writes to standard error is read and dropped as it comes, so it never piles up here.

#include "common/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <optional>

namespace brimlo {

class ChildProcess : public QObject {
    Q_OBJECT

public:
    ChildProcess(QString program, QStringList arguments);
    // Ends a process that still runs, without notifying anyone.
    ~ChildProcess() override;

    // Starts the program. Throws RuntimeLaunchError with the operating system's error code when
    // the system refuses.
    QCoro::Task<void> start();

    QProcess &process() { return m_process; }

    bool hasExited() const { return m_exitCode.has_value(); }
    std::optional<int> exitCode() const { return m_exitCode; }
    bool hasStandardOutputEnded() const { return m_outputEnded; }

    // True once the process has exited, false when ms of clock time passed first; ms < 0 waits
    // without limit.
    QCoro::Task<bool> waitForExit(Clock &clock, qint64 ms);

    // Asks the operating system to end the process at once; false when the request was refused.
    bool requestTermination();

    // Hands the process to owner until it exits, then deletes it; so a launcher that was told
    // to end is reaped without blocking, and ended with owner otherwise.
    static void releaseWhenExited(std::unique_ptr<ChildProcess> child, QObject *owner);

Q_SIGNALS:
    // Standard output has been read to its end; emitted right before exited().
    void standardOutputEnded();
    void exited(int code);

private:
    void onFinished(int code);

    QString m_program;
    QStringList m_arguments;
    QProcess m_process;
    std::optional<int> m_exitCode;
    bool m_outputEnded = false;
};

} // namespace brimlo
