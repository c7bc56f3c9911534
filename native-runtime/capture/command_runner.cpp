/*
 * Runs the program directly through QProcess, with standard input from the null device so the tool
 * sees end of input at once.
 */
#include "capture/command_runner.h"

#include <QProcess>

namespace brimlo::runtime_service {

std::optional<QString> runTool(const QString &program, const QStringList &arguments, int timeoutMs) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return std::nullopt;
    // The time-out applies separately to starting and to finishing; an overrun kills the process
    // and waits briefly for it to end.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    // A crash or any non-zero exit counts as failure, just like a time-out.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace brimlo::runtime_service
