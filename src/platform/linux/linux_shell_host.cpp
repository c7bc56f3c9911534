/*
 * Answers the host's questions on Linux: the machine id, data and cache directories and device
 * vendor come from the files and environment named in LinuxHostSources, and the window-frame hint
 * is set through xprop. clientEnvironment gathers the four values into one map.
 * setWindowBrightness needs a window from attachWindow and answers false without one.
 */
#include "platform/linux/linux_shell_host.h"

#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace brimlo {

namespace {

// A missing or unreadable file gives an empty string, which callers take as absent.
QString readTrimmed(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Both files are a single short line; a bounded read keeps a strange file harmless.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

constexpr int xpropTimeoutMs = 5000;

} // namespace

// Example: "0123456789ABCDEF0123456789abcdef" becomes "01234567-89ab-cdef-0123-456789abcdef"; text
// already holding dashes fails the pattern and comes back only trimmed.
QString machineIdAsUuid(const QString &raw) {
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    QString text = raw.trimmed();
    if (!hex32.match(text).hasMatch())
        return text;
    const QString lower = text.toLower();
    return lower.mid(0, 8) + QLatin1Char('-') + lower.mid(8, 4) + QLatin1Char('-') + lower.mid(12, 4)
        + QLatin1Char('-') + lower.mid(16, 4) + QLatin1Char('-') + lower.mid(20, 12);
}

LinuxShellHost::LinuxShellHost(LinuxHostSources sources) : m_sources(std::move(sources)) {}

QString LinuxShellHost::machineId() const {
    // The files are tried in order and the first non-empty one wins; when none gives text the id
    // is empty.
    for (const QString &path : m_sources.machineIdFiles) {
        const QString text = readTrimmed(path);
        if (!text.isEmpty())
            return machineIdAsUuid(text);
    }
    return {};
}

QString LinuxShellHost::deviceManufacturer() const { return readTrimmed(m_sources.vendorFile); }

QString LinuxShellHost::xdgDirectory(const char *variable, const QString &fallbackUnderHome) const {
    // A relative XDG value is invalid and must be ignored.
    QString base = m_sources.environment(variable);
    // Example: XDG_DATA_HOME unset or "data", with HOME "/home/u", gives
    // "/home/u/.local/share/brimlo"; a relative HOME falls back to QDir::homePath.
    if (!base.startsWith(QLatin1Char('/'))) {
        QString home = m_sources.environment("HOME");
        if (!home.startsWith(QLatin1Char('/')))
            home = QDir::homePath();
        base = home + QLatin1Char('/') + fallbackUnderHome;
    }
    // Trailing slashes are dropped but a lone "/" is kept: "/data//" gives "/data/brimlo".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/brimlo");
}

QString LinuxShellHost::dataDirectory() const {
    return xdgDirectory("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString LinuxShellHost::runtimeCacheDirectory() const {
    return xdgDirectory("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/runtime");
}

// Completes without suspending; every value is a string, empty when its source gave nothing.
QCoro::Task<QVariantMap> LinuxShellHost::clientEnvironment() {
    QVariantMap answer;
    answer.insert(QStringLiteral("machine_id"), machineId());
    answer.insert(QStringLiteral("data_directory"), dataDirectory());
    answer.insert(QStringLiteral("runtime_cache_directory"), runtimeCacheDirectory());
    answer.insert(QStringLiteral("device_manufacturer"), deviceManufacturer());
    co_return answer;
}

QCoro::Task<bool> LinuxShellHost::setWindowBrightness(bool dark) {
    // X11 window managers that draw GTK-style frames follow the _GTK_THEME_VARIANT hint;
    // elsewhere (Wayland, offscreen, no window yet) the caller's fallback applies.
    if (!m_window || QGuiApplication::platformName() != QStringLiteral("xcb"))
        co_return false;
    // Without xprop on PATH the caller's fallback applies.
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xprop.isEmpty())
        co_return false;
    // -f declares the property as format 8u, an 8-bit UTF-8 string, before -set writes it on this
    // window's id.
    const QStringList arguments{QStringLiteral("-id"), QString::number(m_window->winId()), QStringLiteral("-f"),
                                QStringLiteral("_GTK_THEME_VARIANT"), QStringLiteral("8u"), QStringLiteral("-set"),
                                QStringLiteral("_GTK_THEME_VARIANT"),
                                dark ? QStringLiteral("dark") : QStringLiteral("light")};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A process that cannot be started answers false.
    if (!co_await qCoro(process).start(xprop, arguments))
        co_return false;
    // The wait is bounded at five seconds; on timeout the process is killed and reaped, blocking
    // for up to one more second, before false is returned.
    if (!co_await qCoro(process).waitForFinished(xpropTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        co_return false;
    }
    // True only for a normal exit with code 0; a crash or non-zero status answers false.
    co_return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Uses the default sources: the real machine-id files, the DMI vendor file and the process
// environment.
std::unique_ptr<ShellHost> createPlatformShellHost() { return std::make_unique<LinuxShellHost>(); }

} // namespace brimlo
