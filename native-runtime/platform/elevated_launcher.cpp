#include "platform/elevated_launcher.h"

#include "platform/elevation_policy.h"
#include "platform/exit_codes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <unistd.h>

namespace brimlo::runtime_service {

namespace {
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecCannotAuthorize = 127;

void report(const char *text) {
    std::fprintf(stderr, "brimlo-runtime: %s\n", text);
    std::fflush(stderr);
}
} // namespace

int runElevatedLauncher(const LauncherMode &mode) {
    const QString elevation = elevationSwitch().value_or(QString());
    if (!elevation.isEmpty() && elevation != QLatin1String("skip") && elevation != QLatin1String("decline")) {
        report("BRIMLO_RUNTIME_ELEVATION must be skip or decline");
        return exit_codes::kUsage;
    }
    if (elevation == QLatin1String("decline"))
        return exit_codes::kElevationDeclined;

    const QStringList serviceArguments{QLatin1String(kElevatedServiceFlag), QLatin1String(kTokenFromStandardInput),
                                       QString::number(mode.target.port), QString::number(mode.target.clientPid),
                                       QString::number(QCoreApplication::applicationPid())};
    // The file that was checked is the file that runs: no name that could be pointed elsewhere.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const bool throughPkexec = elevation.isEmpty() && ::geteuid() != 0;
    QString program = self;
    QStringList arguments = serviceArguments;
    if (throughPkexec) {
        // Whoever may change this file or its folder would choose what runs as root.
        if (!isSafeToRunElevated(self)) {
            report("the runtime must belong to root and be writable by nobody else to run elevated");
            return exit_codes::kElevationUnavailable;
        }
        program = QLatin1String(kPkexecPath);
        if (!QFileInfo(program).isExecutable()) {
            report("pkexec is not installed; cannot ask for elevation");
            return exit_codes::kElevationUnavailable;
        }
        arguments.prepend(self);
    }

    QProcess service;
    service.setProgram(program);
    service.setArguments(arguments);
    service.setProcessEnvironment(serviceEnvironment(throughPkexec));
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start();
    if (!service.waitForStarted(-1)) {
        report("could not start the elevated service");
        return exit_codes::kElevationUnavailable;
    }
    // The token reaches the service the way it reached us: on standard input.
    service.write(mode.target.token.toLatin1() + '\n');
    service.waitForBytesWritten(-1);
    service.closeWriteChannel();
    service.waitForFinished(-1);
    if (service.exitStatus() != QProcess::NormalExit)
        return exit_codes::kServiceCrashed;
    const int code = service.exitCode();
    // Dismissing the dialog is the user's answer; 127 means pkexec could not ask (no agent, no
    // action, not authorized), which the user must learn is not theirs to fix by retrying.
    if (throughPkexec && code == kPkexecDismissed)
        return exit_codes::kElevationDeclined;
    if (throughPkexec && code == kPkexecCannotAuthorize) {
        report("pkexec could not obtain authorization (no authentication agent, or not authorized)");
        return exit_codes::kElevationUnavailable;
    }
    return code;
}

} // namespace brimlo::runtime_service
