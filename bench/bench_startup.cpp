// Time from process start to the home gate (start-up phase ready) with the real runtime beside
// the client and the built-in default service. Runs the client offscreen in a scratch home.

#include "app/client_application.h"
#include "app/root_view_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <ctime>
#include <vector>

using namespace brimlo;

// Milliseconds since this process was started, from the kernel's start time.
static double sinceProcessStart() {
    FILE *stat = std::fopen("/proc/self/stat", "r");
    unsigned long long startTicks = 0;
    if (stat) {
        char buffer[4096];
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
        buffer[n] = 0;
        std::fclose(stat);
        // The command name in field 2 is in parentheses and may contain spaces, so counting starts
        // at the last ')' with `field` set to 2.
        const char *p = std::strrchr(buffer, ')');
        int field = 2;
        // Each space moves to the next field. When `field` reaches 22, the start time in clock
        // ticks since boot, p is left on that field's first digit.
        while (p && *p && field < 22) {
            if (*p == ' ')
                ++field;
            ++p;
        }
        if (p)
            startTicks = std::strtoull(p, nullptr, 10);
    }
    timespec boot{};
    // CLOCK_BOOTTIME counts from the same boot as the start ticks, so the difference is the age of
    // the process. Ticks are converted to milliseconds with _SC_CLK_TCK; at 100 ticks per second,
    // 250 ticks is 2500 ms.
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double nowMs = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

int main(int argc, char *argv[]) {
    // These variables are set before QApplication is constructed. The XDG paths point into the
    // temporary directory, so every run starts from a scratch home.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    QApplication app(argc, argv);

    // atoi returns 0 for text that is not a number, and max raises that to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> inProcess;
    double firstFromProcessStart = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        ClientApplication client;
        if (!client.load())
            return 1;
        RootViewModel *root = &client.root();
        QEventLoop loop;
        // The loop ends at the first page key other than "boot", or after 60 s. Either way, the
        // check below requires "home".
        QObject::connect(root, &RootViewModel::pageKeyChanged, &loop, [&] {
            if (root->pageKey() != QStringLiteral("boot"))
                loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        if (root->pageKey() != QStringLiteral("home")) {
            std::printf("start-up did not reach the home gate (page %s)\n", qPrintable(root->pageKey()));
            return 1;
        }
        // Timed from just before ClientApplication is constructed, so QApplication setup is left
        // out here but included in firstFromProcessStart.
        inProcess.push_back(timer.nsecsElapsed() / 1e6);
        // Read only after the first run, so the process-start figure covers process launch plus
        // one full start-up.
        if (run == 0)
            firstFromProcessStart = sinceProcessStart();
        client.shutdown();
    }
    // Sorted so front, middle and back give the min, median and max; with the default 5 runs the
    // median is index 2.
    std::sort(inProcess.begin(), inProcess.end());
    std::printf("process start -> phase ready (first run): %.1f ms\n", firstFromProcessStart);
    std::printf("client built -> phase ready over %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", runs,
                inProcess.front(), inProcess[inProcess.size() / 2], inProcess.back());
    return 0;
}
