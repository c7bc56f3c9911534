#include "platform/elevated_launcher.h"

#include "platform/elevation_policy.h"
#include "platform/exit_codes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <charconv>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace brimlo::runtime_service {

namespace {
void report(const char *text) {
    std::fprintf(stderr, "brimlo-runtime: %s\n", text);
    std::fflush(stderr);
}

std::vector<std::string> localEightBit(const QStringList &list) {
    std::vector<std::string> out;
    out.reserve(std::size_t(list.size()));
    for (const QString &item : list)
        out.push_back(item.toLocal8Bit().toStdString());
    return out;
}

std::vector<char *> pointersTo(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string &text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Whether this launcher is root because pkexec made it so (and not root from the start).
std::optional<uid_t> pkexecInvoker() {
    const char *text = std::getenv("PKEXEC_UID");
    if (::getuid() != 0 || !text || !*text)
        return std::nullopt;
    const std::string_view view(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value == 0)
        return std::nullopt;
    return uid_t(value);
}
} // namespace

QStringList pkexecArguments(const QString &runtime, const ControlConnectionTarget &target) {
    return {runtime,
            QLatin1String(kLauncherFlag),
            QLatin1String(kTokenFromStandardInput),
            QString::number(target.port),
            QString::number(target.clientPid),
            QStringLiteral("1")};
}

void execThroughPkexec(const QString &pkexec, const QString &runtime, const ControlConnectionTarget &target,
                       const QProcessEnvironment &environment) {
    // The token was read from the client's pipe; a pipe of our own hands it on. One short line
    // fits in a pipe's buffer, so writing it cannot block.
    int tokenPipe[2];
    if (::pipe(tokenPipe) != 0)
        return;
    const QByteArray line = target.token.toLatin1() + '\n';
    const bool written = ::write(tokenPipe[1], line.constData(), std::size_t(line.size())) == line.size();
    ::close(tokenPipe[1]);
    // With standard input closed, the pipe's read end is already descriptor 0.
    if (!written || (tokenPipe[0] != STDIN_FILENO && ::dup2(tokenPipe[0], STDIN_FILENO) < 0)) {
        ::close(tokenPipe[0]);
        return;
    }
    if (tokenPipe[0] != STDIN_FILENO)
        ::close(tokenPipe[0]);

    std::vector<std::string> argumentText = localEightBit(QStringList{pkexec} + pkexecArguments(runtime, target));
    std::vector<std::string> environmentText = localEightBit(environment.toStringList());
    std::vector<char *> arguments = pointersTo(argumentText);
    std::vector<char *> variables = pointersTo(environmentText);
    ::execve(argumentText.front().c_str(), arguments.data(), variables.data());
}

bool returnToInvokingUser() {
    const std::optional<uid_t> uid = pkexecInvoker();
    if (!uid)
        return true;
    const passwd *entry = ::getpwuid(*uid);
    if (!entry)
        return false;
    const gid_t gid = entry->pw_gid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(*uid, *uid, *uid) != 0)
        return false;
    uid_t real, effective, saved;
    return ::getresuid(&real, &effective, &saved) == 0 && real == *uid && effective == *uid && saved == *uid;
}

int runElevatedLauncher(const LauncherMode &mode) {
    const QString elevation = elevationSwitch().value_or(QString());
    if (!elevation.isEmpty() && elevation != QLatin1String("skip") && elevation != QLatin1String("decline")) {
        report("BRIMLO_RUNTIME_ELEVATION must be skip or decline");
        return exit_codes::kUsage;
    }
    if (elevation == QLatin1String("decline"))
        return exit_codes::kElevationDeclined;

    // The file that was checked is the file that runs: no name that could be pointed elsewhere.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (elevation.isEmpty() && ::geteuid() != 0) {
        // Whoever may change this file or its folder would choose what runs as root.
        if (!isSafeToRunElevated(self)) {
            report("the runtime must belong to root and be writable by nobody else to run elevated");
            return exit_codes::kElevationUnavailable;
        }
        const QString pkexec = QLatin1String(kPkexecPath);
        if (!QFileInfo(pkexec).isExecutable()) {
            report("pkexec is not installed; cannot ask for elevation");
            return exit_codes::kElevationUnavailable;
        }
        execThroughPkexec(pkexec, self, mode.target, serviceEnvironment(true));
        report("could not start pkexec");
        return exit_codes::kElevationUnavailable;
    }

    const QStringList serviceArguments{QLatin1String(kElevatedServiceFlag), QLatin1String(kTokenFromStandardInput),
                                       QString::number(mode.target.port), QString::number(mode.target.clientPid),
                                       QString::number(QCoreApplication::applicationPid())};
    QProcess service;
    service.setProgram(self);
    service.setArguments(serviceArguments);
    service.setProcessEnvironment(serviceEnvironment(pkexecInvoker().has_value()));
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start();
    if (!service.waitForStarted(-1)) {
        report("could not start the elevated service");
        return exit_codes::kElevationUnavailable;
    }
    // The service has what it needs from root; the client must still be able to end its launcher.
    if (!returnToInvokingUser()) {
        report("could not return to the user who asked for elevation");
        service.kill();
        service.waitForFinished(-1);
        return exit_codes::kServiceCrashed;
    }
    // The token reaches the service the way it reached us: on standard input.
    service.write(mode.target.token.toLatin1() + '\n');
    service.waitForBytesWritten(-1);
    service.closeWriteChannel();
    service.waitForFinished(-1);
    if (service.exitStatus() != QProcess::NormalExit)
        return exit_codes::kServiceCrashed;
    return service.exitCode();
}

} // namespace brimlo::runtime_service
