#pragma once
// The program's command lines:
//   --runtime                                           line protocol on stdin/stdout
//   --launch-elevated-runtime - PORT CLIENT_PID 1       elevated launcher (see elevated_launcher.h)
//   --elevated-service - PORT CLIENT_PID LAUNCHER_PID   the service the launcher starts
// Where the handshake token belongs, both take "-": the token follows as the first line of
// standard input, so it never shows in the process table.

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace brimlo::runtime_service {

struct RuntimeMode {};

struct ControlConnectionTarget {
    QString token; // empty until read from standard input
    quint16 port = 0;
    qint64 clientPid = 0;
};

struct LauncherMode {
    ControlConnectionTarget target;
};

struct ElevatedServiceMode {
    ControlConnectionTarget target;
    qint64 launcherPid = 0;
};

struct UsageError {
    QString message;
};

using CommandLine = std::variant<RuntimeMode, LauncherMode, ElevatedServiceMode, UsageError>;

// `arguments` without the program name.
CommandLine parseCommandLine(const QStringList &arguments);

inline constexpr char kRuntimeFlag[] = "--runtime";
inline constexpr char kLauncherFlag[] = "--launch-elevated-runtime";
inline constexpr char kElevatedServiceFlag[] = "--elevated-service";
inline constexpr char kTokenFromStandardInput[] = "-";
inline constexpr qsizetype kMaxTokenChars = 512;

// Base64url text of at most kMaxTokenChars characters.
bool isTokenText(const QString &token);

} // namespace brimlo::runtime_service
