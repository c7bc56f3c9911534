// fake-runtime: stands in for brimlo-runtime in the client's integration tests.

#include "event_log.h"
#include "fake_script.h"
#include "launcher.h"
#include "stdio_channel.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const fake::FakeScript script = fake::FakeScript::fromEnvironment();
    // The log path is set before the first event so the start and pid lines are recorded; a
    // missing "log" member leaves logging off.
    fake::setEventLogPath(script.text("log"));

    QStringList arguments = app.arguments().mid(1);
    fake::logEvent(QStringLiteral("start ") + arguments.join(QLatin1Char(' ')));
    fake::logEvent(QStringLiteral("pid %1").arg(QCoreApplication::applicationPid()));

    const QString noise = script.text("stderr");
    if (!noise.isEmpty())
        fake::writeAll(2, noise.toUtf8());
    // start_exit is checked after the stderr text is written, so a script can combine both.
    if (const auto code = script.intMember("start_exit"))
        fake::exitNow(*code);

    // Only the first argument picks the mode; the launcher gets the rest, starting at the token
    // placeholder.
    if (arguments.value(0) == QLatin1String("--runtime"))
        return fake::serveStandardStreams(script);
    if (arguments.value(0) == QLatin1String("--launch-elevated-runtime"))
        return fake::runLauncher(script, arguments.mid(1));
    std::fprintf(stderr, "usage: fake-runtime --runtime | --launch-elevated-runtime - port pid 1 (token on stdin)\n");
    return 64;
}
