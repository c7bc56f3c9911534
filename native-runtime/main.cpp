// brimlo-runtime: the native runtime of the Brimlo client. See command_line.h for the modes.

#include "control/command_dispatcher.h"
#include "control/protocol_server.h"
#include "control/stdio_line_channel.h"
#include "platform/command_line.h"
#include "platform/elevated_launcher.h"
#include "elevated_service.h"
#include "platform/exit_codes.h"
#include "platform/termination_signals.h"
#include "platform/token_input.h"
#include "platform/tun_capability.h"
#include "service/service_profile.h"
#include "service/service_session.h"
#include "protocol/contract_names.h"

#include <QCoreApplication>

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

int serveStdio(QCoreApplication &app) {
    auto profile = loadProfile();
    if (!profile)
        return exit_codes::kUsage;
    SessionOptions options{hostAllowsTun(), QString(brimlo::contract::qtName(brimlo::contract::captureModeSystemProxy))};
    ServiceSession session(std::move(*profile), options);
    StdioLineChannel channel;
    CommandDispatcher dispatcher(session);
    ProtocolServer server(channel, dispatcher);
    QObject::connect(&server, &ProtocolServer::finished, &app, [] { QCoreApplication::exit(exit_codes::kOk); });
    return app.exec();
}

int serveElevated(QCoreApplication &app, const ElevatedServiceMode &mode) {
    if (!followLauncher(mode.launcherPid))
        return exit_codes::kServiceCrashed;
    auto profile = loadProfile();
    if (!profile)
        return exit_codes::kUsage;
    ElevatedService service(mode, std::move(*profile));
    service.start();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[]) {
    // A vanished reader shows up as a failed write, not as a signal that kills us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    quitOnTerminationSignals(app);
    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments().mid(1));
    if (const auto *usage = std::get_if<UsageError>(&commandLine)) {
        report(usage->message);
        return exit_codes::kUsage;
    }
    if (std::holds_alternative<RuntimeMode>(commandLine))
        return serveStdio(app);
    if (const auto *launcher = std::get_if<LauncherMode>(&commandLine)) {
        LauncherMode mode = *launcher;
        if (!readToken(mode.target))
            return exit_codes::kUsage;
        return runElevatedLauncher(mode);
    }
    ElevatedServiceMode mode = std::get<ElevatedServiceMode>(commandLine);
    if (!readToken(mode.target))
        return exit_codes::kUsage;
    return serveElevated(app, mode);
}
