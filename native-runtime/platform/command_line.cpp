/*
 * Turns the arguments after the program name into one CommandLine alternative. "--runtime" must
 * stand alone; the launcher and elevated-service forms each take exactly five arguments and share
 * readTarget for the token marker, port and client process id. They differ only in the fifth: the
 * launch protocol version, which must be "1", or the launcher's process id. Any mismatch gives a
 * UsageError carrying either the general usage text or the specific problem.
 */
#include "platform/command_line.h"

#include <QRegularExpression>

namespace brimlo::runtime_service {

bool isTokenText(const QString &token) {
    // Built once; the anchors force a whole-string match, and '+' refuses empty text.
    static const QRegularExpression tokenPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return token.size() <= kMaxTokenChars && tokenPattern.match(token).hasMatch();
}

namespace {

// Expects at least three items; both callers pass the tail of a five-item list.
std::optional<ControlConnectionTarget> readTarget(const QStringList &arguments, QString &problem) {
    ControlConnectionTarget target;
    // The token never travels on a command line, which every local user can read.
    if (arguments.at(0) != QLatin1String(kTokenFromStandardInput)) {
        problem = QStringLiteral("the token argument must be \"-\"; the token follows on standard input");
        return std::nullopt;
    }
    bool ok = false;
    const uint port = arguments.at(1).toUInt(&ok);
    // Non-numeric or negative text fails toUInt; "0" and "70000" fail the range test.
    if (!ok || port < 1 || port > 65535) {
        problem = QStringLiteral("the port must be 1..65535");
        return std::nullopt;
    }
    target.port = quint16(port);
    target.clientPid = arguments.at(2).toLongLong(&ok);
    if (!ok || target.clientPid < 1) {
        problem = QStringLiteral("the client process id must be a positive number");
        return std::nullopt;
    }
    return target;
}
} // namespace

CommandLine parseCommandLine(const QStringList &arguments) {
    const QString usage = QStringLiteral(
        "usage: brimlo-runtime --runtime | --launch-elevated-runtime - PORT CLIENT_PID 1 (token on standard input)");
    // An exact match: "--runtime" followed by anything else ends as the usage error.
    if (arguments == QStringList{QLatin1String(kRuntimeFlag)})
        return RuntimeMode{};
    QString problem;
    // value(0) gives an empty string for an empty list, so no argument at all also reaches the
    // usage error.
    if (arguments.value(0) == QLatin1String(kLauncherFlag)) {
        // The fifth argument is the launch protocol's version; only "1" exists.
        if (arguments.size() != 5 || arguments.at(4) != QLatin1String("1"))
            return UsageError{usage};
        if (auto target = readTarget(arguments.mid(1), problem))
            return LauncherMode{*target};
        return UsageError{problem};
    }
    if (arguments.value(0) == QLatin1String(kElevatedServiceFlag)) {
        if (arguments.size() != 5)
            return UsageError{usage};
        auto target = readTarget(arguments.mid(1), problem);
        if (!target)
            return UsageError{problem};
        bool ok = false;
        const qint64 launcherPid = arguments.at(4).toLongLong(&ok);
        // "0", "-5" or non-numeric text is refused here.
        if (!ok || launcherPid < 1)
            return UsageError{QStringLiteral("the launcher process id must be a positive number")};
        return ElevatedServiceMode{*target, launcherPid};
    }
    return UsageError{usage};
}

} // namespace brimlo::runtime_service
