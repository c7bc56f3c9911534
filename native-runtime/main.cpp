// brimlo-runtime: the native runtime of the Brimlo client. See command_line.h for the modes.

#include "control/command_dispatcher.h"
#include "control/protocol_server.h"
#include "control/stdio_line_channel.h"
#include "platform/command_line.h"
#include "platform/elevated_launcher.h"
#include "elevated_service.h"
#include "capture/tun/capture_split.h"
#include "platform/exit_codes.h"
#include "platform/first_request.h"
#include "platform/termination_signals.h"
#include "platform/token_input.h"
#include "platform/tun_capability.h"
#include "service/service_profile.h"
#include "service/service_session.h"
#include "protocol/contract_names.h"
#include "protocol/loopback_sockets.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace brimlo::runtime_service;

namespace {

void report(const QString &text) {
    std::fprintf(stderr, "brimlo-runtime: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

std::optional<ServiceProfile> loadProfile() {
    try {
        return serviceProfileFromEnvironment();
    } catch (const ProfileError &error) {
        report(QStringLiteral("invalid service profile: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

bool readToken(ControlConnectionTarget &target) {
    const auto token = readTokenLine(STDIN_FILENO);
    if (!token) {
        report(QStringLiteral("the first line of standard input must be the base64url token"));
        return false;
    }
    target.token = *token;
    return true;
}

// For the keeper: root may read the client's descriptors, the service after the split may not.
bool listenerOfClient(std::uint16_t port, std::int64_t pid) {
    return brimlo::listenersOnPortBelongTo(brimlo::readTcpSocketTable(), QHostAddress(QHostAddress::LocalHost).toIPv4Address(),
                                           port, pid);
}

int serveStdio(QCoreApplication &app, std::optional<ServiceProfile> profile, int captureKeeper, QByteArray firstLine) {
    if (!profile)
        return exit_codes::kUsage;
    SessionOptions options{hostAllowsTun() || captureKeeper >= 0,
                           QString(brimlo::contract::qtName(brimlo::contract::captureModeSystemProxy)), true, captureKeeper};
    ServiceSession session(std::move(*profile), options);
    StdioLineChannel channel;
    CommandDispatcher dispatcher(session);
    ProtocolServer server(channel, dispatcher);
    QObject::connect(&server, &ProtocolServer::finished, &app, [] { QCoreApplication::exit(exit_codes::kOk); });
    channel.deliverAlreadyRead(std::move(firstLine));
    return app.exec();
}

int serveElevated(QCoreApplication &app, const ElevatedServiceMode &mode, std::optional<ServiceProfile> profile,
                  int captureKeeper) {
    if (!profile)
        return exit_codes::kUsage;
    ElevatedService service(mode, std::move(*profile), captureKeeper);
    service.start();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[]) {
    // A vanished reader shows up as a failed write, not as a signal that kills us.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    const CommandLine commandLine = parseCommandLine(arguments);
    if (const auto *usage = std::get_if<UsageError>(&commandLine)) {
        report(usage->message);
        return exit_codes::kUsage;
    }
    const auto *elevated = std::get_if<ElevatedServiceMode>(&commandLine);
    // Before the split, so that the launcher's death reaches the keeper, which passes it on.
    if (elevated && !followLauncher(elevated->launcherPid))
        return exit_codes::kServiceCrashed;
    // The profile is root's to choose (the elevated service takes no path from the user): read
    // before leaving root, whose files the other side may not open.
    const bool stdio = std::holds_alternative<RuntimeMode>(commandLine);
    std::optional<ServiceProfile> profile;
    if (stdio || elevated) {
        profile = loadProfile();
        if (!profile)
            return exit_codes::kUsage;
    }
    // A root "--runtime" learns from its first request whether it is to capture.
    const QByteArray firstLine = stdio && ::geteuid() == 0 ? readFirstLine(STDIN_FILENO) : QByteArray();
    // Before any thread: past this line a root runtime has left root, its keeper stayed behind.
    const brimlo::tun::CaptureSplit split =
        brimlo::tun::splitForCapture(elevated || asksForTunCapture(firstLine), listenerOfClient);
    if (!split.failure.empty()) {
        report(QString::fromStdString(split.failure));
        return exit_codes::kServiceCrashed;
    }
    QCoreApplication app(argc, argv);
    quitOnTerminationSignals(app);
    if (stdio)
        return serveStdio(app, std::move(profile), split.keeperChannel, firstLine);
    if (const auto *launcher = std::get_if<LauncherMode>(&commandLine)) {
        LauncherMode mode = *launcher;
        if (!readToken(mode.target))
            return exit_codes::kUsage;
        return runElevatedLauncher(mode);
    }
    ElevatedServiceMode mode = *elevated;
    if (!readToken(mode.target))
        return exit_codes::kUsage;
    return serveElevated(app, mode, std::move(profile), split.keeperChannel);
}
