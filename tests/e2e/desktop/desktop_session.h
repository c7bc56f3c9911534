/*
 * XDesktop starts and owns the X server and the tray, and answers questions about windows by
 * running xwininfo in its environment and parsing the text. ClientRun copies that environment,
 * points HOME and the XDG variables at a temporary home, and starts the client from an executable
 * copied there. Tests should check ready() before starting clients, because a failed start leaves
 * no display and no tray. A ClientRun's destructor kills its client and any runtime whose pid the
 * wrapper recorded.
 */
#pragma once
// The desktop the end-to-end tests run the real client on: an X server of its own (Xvfb picks
// a free display), trayer as the notification area, and per client a private home with its own
// XDG directories. Windows are found with xwininfo, driven with xdotool and x11-tool.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

namespace brimlo::testing {

inline QString binDirectory() { return qEnvironmentVariable("BRIMLO_BIN_DIR"); }

inline QString screenshotDirectory() {
    const QString directory = qEnvironmentVariable("BRIMLO_SCREENSHOT_DIR");
    QDir().mkpath(directory);
    return directory;
}

// A window as xwininfo lists it: id, size and absolute position.
struct XWindow {
    QString id;
    QRect geometry;
    int depth = 0; // 0 for children of the root window
};

class XDesktop {
public:
    XDesktop() {
        // Xvfb chooses a free display and writes its number to descriptor 3.
        m_displayFile = m_directory.filePath(QStringLiteral("display"));
        // Going through sh lets descriptor 3 be redirected into the display file: "sh" is the
        // script's own name and the file path arrives as $1, so the path needs no quoting inside
        // the script.
        m_server.start(QStringLiteral("sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>\"$1\""),
                        QStringLiteral("sh"), m_displayFile});
        (void)QTest::qWaitFor([this] { return !readDisplay().isEmpty(); }, 10000);
        // The wait's result is ignored; an empty display after it means Xvfb reported nothing
        // within 10 seconds, and the constructor stops there with no tray started and ready()
        // false.
        m_display = readDisplay();
        if (m_display.isEmpty())
            return;
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_tray.setProcessEnvironment(m_environment);
        // trayer supplies the notification area on the top edge, 32 pixels high; trayIcon relies
        // on that edge and height, and the wait below ends once a window named "panel" appears.
        m_tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                                                QStringLiteral("--transparent"), QStringLiteral("false"),
                                                QStringLiteral("--tint"), QStringLiteral("0x303030")});
        (void)QTest::qWaitFor([this] { return xwininfoTree().contains(QStringLiteral("\"panel\"")); }, 10000);
    }

    ~XDesktop() {
        // The tray goes before the server it draws on; each gets three seconds to end after
        // terminate before it is killed.
        for (QProcess *process : {&m_tray, &m_server}) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(1000);
        }
    }

    bool ready() const { return !m_display.isEmpty() && xwininfoTree().contains(QStringLiteral("\"panel\"")); }
    const QProcessEnvironment &environment() const { return m_environment; }

    // Runs an X client to its end and gives its standard output.
    QString run(const QString &program, const QStringList &arguments) const {
        // Waits up to 10 seconds and returns whatever output arrived, so a program that fails to
        // start or hangs yields empty or partial text rather than an error.
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QString xwininfoTree() const { return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}); }

    // Every window of the client (WM_CLASS "brimlo").
    QList<XWindow> clientWindows() const {
        // Matches xwininfo -tree lines of windows with the class pair brimlo/Brimlo: group 1 is
        // the indentation, 2 the id, 3 and 4 the size, and 5 and 6 the absolute position that
        // follows the relative one.
        static const QRegularExpression line(
            QStringLiteral("^(\\s+)(0x[0-9a-f]+) \"[^\"]*\": \\(\"brimlo\" \"Brimlo\"\\)\\s+(\\d+)x(\\d+)"
                           "\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
        QList<XWindow> windows;
        for (const QString &text : xwininfoTree().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch())
                continue;
            // Depth is read from the indentation at three spaces per level, as the formula
            // assumes: 3 spaces give 0 and 6 give 6/3 - 1 = 1.
            windows.append({match.captured(2),
                            QRect(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(3).toInt(),
                                  match.captured(4).toInt()),
                            int(match.captured(1).size() / 3) - 1});
        }
        return windows;
    }

    bool isViewable(const QString &id) const {
        // xwininfo reports IsViewable only when the window and all its ancestors are mapped.
        return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).contains(QStringLiteral("IsViewable"));
    }

    // The client's main window: a top-level window of at least the minimum size.
    std::optional<XWindow> mainWindow() const {
        // The first match in tree order wins; the 720 by 480 floor separates the main window from
        // smaller top-level windows such as the menu.
        for (const XWindow &window : clientWindows())
            if (window.depth == 0 && window.geometry.width() >= 720 && window.geometry.height() >= 480)
                return window;
        return std::nullopt;
    }

    // The client's icon embedded in the tray panel.
    std::optional<XWindow> trayIcon() const {
        // Embedded tray icons are reparented into the tray, so they sit below the root (depth
        // above 0) and, with trayer on the top edge, start above y 32.
        for (const XWindow &window : clientWindows())
            if (window.depth > 0 && window.geometry.top() < 32 && isViewable(window.id))
                return window;
        return std::nullopt;
    }

    // A viewable pop-up of the client: the tray menu.
    std::optional<XWindow> openMenu() const {
        // Counts top-level windows narrower than the main window's 720 but wider than 40 and
        // taller than 50, and skips any that are listed but not viewable.
        for (const XWindow &window : clientWindows())
            if (window.depth == 0 && window.geometry.width() < 720 && window.geometry.width() > 40 &&
                window.geometry.height() > 50 && isViewable(window.id))
                return window;
        return std::nullopt;
    }

    QImage grab(const QString &name, const QRect &area = QRect()) const {
        // x11-tool writes the picture into the screenshot directory and it is read back from
        // there; a failed grab gives a null QImage.
        const QString path = screenshotDirectory() + QLatin1Char('/') + name + QStringLiteral(".png");
        QStringList arguments{QStringLiteral("grab"), path};
        if (area.isValid())
            arguments += {QString::number(area.x()), QString::number(area.y()), QString::number(area.width()),
                          QString::number(area.height())};
        run(binDirectory() + QStringLiteral("/x11-tool"), arguments);
        return QImage(path);
    }

    void requestClose(const QString &id) const { run(binDirectory() + QStringLiteral("/x11-tool"), {QStringLiteral("close"), id}); }

    void pressOnIcon(int button) const {
        const std::optional<XWindow> icon = trayIcon();
        if (!icon)
            return;
        const QPoint centre = icon->geometry.center();
        // A single xdotool call moves the pointer to the icon's centre and clicks there; in X
        // numbering, button 1 is the left and 3 the right.
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                        QStringLiteral("click"), QString::number(button)});
    }

    void keys(const QStringList &names) const {
        run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} + names);
    }

private:
    // The file stays missing or empty until Xvfb writes its number, and both cases read as no
    // display; a number such as 99 becomes ":99".
    QString readDisplay() const {
        QFile file(m_displayFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray number = file.readAll().trimmed();
        return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    }

    QTemporaryDir m_directory;
    QString m_displayFile;
    QString m_display;
    QProcessEnvironment m_environment;
    QProcess m_server;
    QProcess m_tray;
};

// One client with its own home. Its executable is copied into a private folder, next to the
// runtime the test chooses: the real one behind a recorder of its streams, or the fake runtime.
class ClientRun {
public:
    enum class Runtime { recordedReal, fake };

    ClientRun(const XDesktop &desktop, Runtime runtime, const QByteArray &fakeScript = {}) : m_desktop(desktop) {
        const QString bin = m_home.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // The client is copied into the home's bin, so the runtime beside it there is the one this
        // run chose.
        QFile::copy(binDirectory() + QStringLiteral("/brimlo"), bin + QStringLiteral("/brimlo"));
        QFile::setPermissions(bin + QStringLiteral("/brimlo"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString runtimePath = bin + QStringLiteral("/brimlo-runtime");
        if (runtime == Runtime::fake) {
            QFile::link(binDirectory() + QStringLiteral("/fake-runtime"), runtimePath);
            // "@HOME@" in the script stands for this client's home.
            QFile script(path(QStringLiteral("script.json")));
            script.open(QIODevice::WriteOnly);
            // replace works in place, so the const script is copied before "@HOME@" is
            // substituted.
            script.write(QByteArray(fakeScript).replace("@HOME@", m_home.path().toUtf8()));
        } else {
            // Records both streams and the runtime's process id, then becomes the runtime.
            QFile wrapper(runtimePath);
            wrapper.open(QIODevice::WriteOnly);
            // The wrapper appends its pid and then execs the real runtime, with stdin teed into
            // in.log and stdout teed into out.log. exec keeps the pid, so runtime.pids holds the
            // runtime's own ids, one line per start. %1 is the home and %2 the bin directory.
            wrapper.write(QStringLiteral("#!/bin/bash\n"
                                         "echo $$ >> '%1/runtime.pids'\n"
                                         "exec '%2/brimlo-runtime' \"$@\" < <(exec tee -a '%1/in.log') > >(exec tee -a '%1/out.log')\n")
                              .arg(m_home.path(), binDirectory())
                              .toUtf8());
            wrapper.close();
            QFile::setPermissions(runtimePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        for (const char *folder : {"config", "data", "cache", "run"})
            QDir().mkpath(m_home.filePath(QString::fromLatin1(folder)));
        // The run folder serves as XDG_RUNTIME_DIR, which the XDG base directory rules expect to
        // be accessible to its owner only.
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = desktop.environment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        m_environment.insert(QStringLiteral("BRIMLO_FAKE_RUNTIME_SCRIPT"), path(QStringLiteral("script.json")));
    }

    ~ClientRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        // Only pids that still have a /proc entry get SIGKILL, which passes over runtimes that
        // have already ended.
        for (qint64 pid : runtimePids())
            if (QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
                ::kill(pid_t(pid), SIGKILL);
    }

    QString path(const QString &name) const { return m_home.filePath(name); }
    // Affects only launches after the call, since launch gives each process a copy of
    // m_environment.
    void setEnvironment(const QString &name, const QString &value) { m_environment.insert(name, value); }

    void start() { launch(m_process); }

    // Starts the client once more with the same home and waits for that start to end.
    int startAgain() {
        // A second start in the same home: it gives the exit code, or -1 when the process crashes
        // or does not end within 15 seconds.
        QProcess second;
        launch(second);
        if (!second.waitForFinished(15000)) {
            second.kill();
            second.waitForFinished(1000);
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    QProcess &process() { return m_process; }

    QString readFile(const QString &name) const {
        QFile file(path(name));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    QList<qint64> runtimePids() const {
        QList<qint64> pids;
        for (const QString &line : readFile(QStringLiteral("runtime.pids")).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            pids.append(line.toLongLong());
        return pids;
    }

    // Methods the runtime was sent, in order.
    QStringList methodsSent() const {
        // Collects "method":"name" pairs from the recorded input in the order written; the pattern
        // allows no spaces around the colon.
        static const QRegularExpression method(QStringLiteral("\"method\":\"([A-Za-z]+)\""));
        QStringList methods;
        auto matches = method.globalMatch(readFile(QStringLiteral("in.log")));
        while (matches.hasNext())
            methods.append(matches.next().captured(1));
        return methods;
    }

private:
    void launch(QProcess &process) {
        process.setProcessEnvironment(m_environment);
        process.setWorkingDirectory(m_home.path());
        // The client's stderr goes to the test's own stderr, while its stdout stays readable
        // through process().
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(path(QStringLiteral("bin/brimlo")), {});
    }

    const XDesktop &m_desktop;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
};

} // namespace brimlo::testing
