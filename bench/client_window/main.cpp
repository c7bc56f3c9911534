// The client as main builds it (real runtime beside it), instrumented for bench_ui_footprint:
// prints "first-frame-ms", then "home" with "rss-kib" once the home page is shown, then follows
// commands on standard input: "connect" (answers "connected"), "hide", "show", "quit", and for
// checks by hand "grab FILE" (saves the window as an image), "press KEY" (activates the control
// with that element key) and "page" (prints the page key).

#include "../process_clock.h"
#include "app/client_application.h"
#include "app/root_view_model.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace brimlo;

static void say(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

static QCoro::Task<void> connectAndSay(std::shared_ptr<AppController> controller) {
    QCoro::Task<void> connecting = controller->connect();
    co_await std::move(connecting);
    say(controller->state().connection().phase == ConnectionPhase::connected ? "connected" : "not-connected");
}

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    ClientApplication client;
    const ThemeMode mode = QCoro::waitFor(client.readStoredThemeMode());
    if (!client.load(mode))
        return 1;
    QQuickWindow *window = client.window();
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
        static bool first = true;
        if (first) {
            first = false;
            std::printf("first-frame-ms %.1f\n", bench::sinceProcessStart());
            std::fflush(stdout);
        }
    });
    window->show();

    auto reportHome = [&client] {
        if (client.root().pageKey() != QStringLiteral("home"))
            return;
        // Give the page switch its frames before the memory is read.
        QTimer::singleShot(1000, [] {
            say("home");
            std::printf("rss-kib %ld\n", bench::residentKiB());
            std::fflush(stdout);
        });
    };
    QObject::connect(&client.root(), &RootViewModel::pageKeyChanged, &app, reportHome);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        buffer[n] = 0;
        const QString commands = QString::fromLatin1(buffer);
        for (const QString &command : commands.split(u'\n', Qt::SkipEmptyParts)) {
            if (command == u"connect")
                connectAndSay(client.scope().sharedController());
            else if (command == u"hide")
                window->hide();
            else if (command == u"show")
                window->show();
            else if (command == u"quit")
                QCoreApplication::quit();
            else if (command.startsWith(u"grab "))
                say(window->grabWindow().save(command.mid(5)) ? "grabbed" : "not-grabbed");
            else if (command.startsWith(u"press ")) {
                QObject *item = window->findChild<QObject *>(command.mid(6));
                say(item && QMetaObject::invokeMethod(item, "clicked") ? "pressed" : "not-pressed");
            } else if (command == u"page")
                say(qPrintable(client.root().pageKey()));
        }
    });
    const int code = app.exec();
    client.shutdown();
    return code;
}
