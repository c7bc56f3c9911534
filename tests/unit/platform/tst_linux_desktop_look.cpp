// The GNOME look follower reads the interface settings from one gsettings listing at start and
// then follows the monitor. A stand-in gsettings on PATH plays the desktop.

#include "platform/desktop_look.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace brimlo;

namespace {

// On a failed open, QVERIFY records the failure and returns only from this helper, so the caller
// keeps running.
void writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A gsettings that prints listing for "list-recursively", and for "monitor" prints monitored
// then stays, as the real monitor does.
void installFakeGsettings(const QTemporaryDir &bin, const QByteArray &listing, const QByteArray &monitored) {
    writeFile(bin.filePath(QStringLiteral("listing")), listing);
    writeFile(bin.filePath(QStringLiteral("monitored")), monitored);
    const QString script = bin.filePath(QStringLiteral("gsettings"));
    // The script finds listing and monitored next to itself through dirname of $0, so no absolute
    // paths are written into it. Any other subcommand exits with status 1. For monitor, exec sleep
    // 30 keeps the process alive after printing, so it does not exit at once.
    writeFile(script, "#!/bin/sh\n"
                      "here=$(dirname \"$0\")\n"
                      "case \"$1\" in\n"
                      "list-recursively) cat \"$here/listing\" ;;\n"
                      "monitor) cat \"$here/monitored\"; exec sleep 30 ;;\n"
                      "*) exit 1 ;;\n"
                      "esac\n");
    // Owner execute permission is required, or the shell would not run the script when it is found
    // on PATH.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

class LinuxDesktopLookTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tests put their temporary bin folder first on PATH. Saving PATH in init and restoring it in
    // cleanup stops that change leaking into the next test, even after a failure.
    void init() { m_path = qgetenv("PATH"); }
    void cleanup() { qputenv("PATH", m_path); }

    // Only lines whose schema is exactly org.gnome.desktop.interface count, so the .extra line's
    // 3.0 is ignored and clock-format changes nothing. Here prefer-dark, animations off and a 1.25
    // factor give the expected values.
    void readsTheListingThenFollowsTheMonitor() {
        QTemporaryDir bin;
        installFakeGsettings(bin,
                             "org.gnome.desktop.interface clock-format '24h'\n"
                             "org.gnome.desktop.interface color-scheme 'prefer-dark'\n"
                             "org.gnome.desktop.interface enable-animations false\n"
                             "org.gnome.desktop.interface text-scaling-factor 1.25\n"
                             "org.gnome.desktop.interface.extra text-scaling-factor 3.0\n",
                             "");
        qputenv("PATH", bin.path().toUtf8() + ":" + m_path);
        DesktopLook look;
        followDesktopLook(look);
        const DesktopLookValues expected{true, true, 1.25};
        // QTRY_COMPARE spins the event loop and retries. The values can arrive from the child
        // process after followDesktopLook returns.
        QTRY_COMPARE(look.values(), expected);
    }

    // With an empty listing, the monitor's "key: value" lines alone set the values. Animations
    // stay at their default, giving {true, false, 1.5}.
    void monitoredChangesWinOverTheDefaults() {
        QTemporaryDir bin;
        installFakeGsettings(bin, "", "color-scheme: 'prefer-dark'\ntext-scaling-factor: 1.5\n");
        qputenv("PATH", bin.path().toUtf8() + ":" + m_path);
        DesktopLook look;
        followDesktopLook(look);
        const DesktopLookValues expected{true, false, 1.5};
        QTRY_COMPARE(look.values(), expected);
    }

    // The negative factor is refused, and a schema line with no key or value is skipped. A key
    // line without the schema prefix is ignored, so no line here changes the scale.
    void garbageKeepsTheDefaults() {
        QTemporaryDir bin;
        installFakeGsettings(bin,
                             "org.gnome.desktop.interface text-scaling-factor -2\n"
                             "org.gnome.desktop.interface\n"
                             "text-scaling-factor 2.0\n"
                             "org.gnome.desktop.interface enable-animations false\n",
                             "");
        qputenv("PATH", bin.path().toUtf8() + ":" + m_path);
        DesktopLook look;
        followDesktopLook(look);
        // The last line is read once reduced motion shows; nothing before it changed the scale.
        QTRY_VERIFY(look.values().reducedMotion);
        QCOMPARE(look.values().textScale, 1.0);
    }

private:
    // PATH as it was before the current test, restored by cleanup.
    QByteArray m_path;
};

QTEST_MAIN(LinuxDesktopLookTest)
#include "tst_linux_desktop_look.moc"
