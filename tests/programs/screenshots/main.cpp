// brimlo-screenshots OUTPUT_DIR [SCENE...]
// Renders each scene (all when none is named) in the light and the dark look at 960x600 and
// 720x480 into OUTPUT_DIR/<scene>-<look>-<width>x<height>.png, and at 960x600 with text scale
// 1.5 into <scene>-<look>-960x600-text1.5.png, from the real views over a scripted controller.
// Animations are off, so each picture shows the settled page.

#include "scenes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTextStream>

using namespace brimlo;
using namespace brimlo::screenshots;

namespace {

void waitFrames(QQuickWindow *window, int frames) {
    for (int i = 0; i < frames; ++i) {
        window->requestUpdate();
        QElapsedTimer timer;
        timer.start();
        bool swapped = false;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        while (!swapped && timer.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QObject::disconnect(connection);
    }
}

bool render(const Scene &scene, bool dark, QSize size, double textScale, const QDir &out) {
    testing::ViewsHarness ui;
    ui.look->setValues(DesktopLookValues{dark, true, textScale});
    if (scene.prepare)
        scene.prepare(ui);
    ClientApplication &client = ui.start(ThemeMode::system);
    QQuickWindow *window = client.window();
    window->setMinimumSize(QSize(0, 0));
    window->resize(size);
    // The window system applies the new size later; the scene acts on the page laid out for it.
    (void)QTest::qWaitFor([window, size] { return window->contentItem()->size() == QSizeF(size); });
    testing::settle();
    if (scene.act)
        scene.act(ui);
    testing::settle();
    // A pushed page slides in; the picture shows it settled.
    if (!ui.waitForTransitions())
        QTextStream(stderr) << scene.name << ": a page transition did not end\n";
    waitFrames(window, 3);
    const QImage image = window->grabWindow();
    const QString scaleSuffix = textScale == 1.0 ? QString() : QStringLiteral("-text") + QString::number(textScale);
    const QString file = out.filePath(QStringLiteral("%1-%2-%3x%4%5.png")
                                          .arg(scene.name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(scaleSuffix));
    if (image.isNull() || !image.save(file)) {
        QTextStream(stderr) << "could not render " << file << "\n";
        return false;
    }
    QTextStream(stdout) << file << " (" << ui.pageKey() << ")\n";
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        QTextStream(stderr) << "usage: brimlo-screenshots OUTPUT_DIR [SCENE...]\n";
        return 2;
    }
    QDir out(args.first());
    if (!out.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << args.first() << "\n";
        return 2;
    }
    const QStringList wanted = args.mid(1);
    bool ok = true;
    for (const Scene &scene : scenes()) {
        if (!wanted.isEmpty() && !wanted.contains(scene.name))
            continue;
        const std::vector<QSize> sizes = scene.sizes.empty() ? std::vector{QSize(960, 600), QSize(720, 480)} : scene.sizes;
        for (const bool dark : {false, true}) {
            for (const QSize size : sizes)
                ok = render(scene, dark, size, 1.0, out) && ok;
            ok = render(scene, dark, sizes.front(), 1.5, out) && ok;
        }
    }
    return ok ? 0 : 1;
}
