// An empty Qt Quick window of the client's size with one CJK label, on the renderer the client
// would choose: prints the time from process start to its first frame and its resident memory
// once that frame is shown, then exits.

#include "../process_clock.h"
#include "platform/graphics_backend.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    brimlo::chooseQuickBackend();
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
Window {
    width: 960
    height: 600
    visible: true
    Text { anchors.centerIn: parent; text: "正在读取本机配置…"; font.family: "Noto Sans CJK SC"; font.pixelSize: 14 }
}
)");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
        static bool first = true;
        if (!first)
            return;
        first = false;
        std::printf("first-frame-ms %.1f\n", brimlo::bench::sinceProcessStart());
        QTimer::singleShot(500, [] {
            std::printf("rss-kib %ld\n", brimlo::bench::residentKiB());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}
