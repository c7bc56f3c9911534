// The polkit action as the package installs it. pkexec finds the action by the path of the program
// it is asked to run, so the action must name the very file the package installs as the runtime:
// otherwise pkexec falls back to its generic action, with another message and no kept password.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QTest>

namespace {

struct PolicyAction {
    QString id;
    QMap<QString, QString> defaults;    // allow_any, allow_inactive, allow_active
    QMap<QString, QString> annotations; // key -> value
    QMap<QString, QString> messages;    // language ("" for the default) -> text
};

QList<PolicyAction> readActions(QIODevice &device, QString &error) {
    QList<PolicyAction> actions;
    QXmlStreamReader xml(&device);
    QString section;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            if (name == QLatin1String("action")) {
                actions.append(PolicyAction{xml.attributes().value(QLatin1String("id")).toString(), {}, {}, {}});
            } else if (actions.isEmpty()) {
                continue;
            } else if (name == QLatin1String("defaults")) {
                section = name;
            } else if (section == QLatin1String("defaults")) {
                actions.last().defaults.insert(name, xml.readElementText().trimmed());
            } else if (name == QLatin1String("annotate")) {
                const QString key = xml.attributes().value(QLatin1String("key")).toString();
                actions.last().annotations.insert(key, xml.readElementText().trimmed());
            } else if (name == QLatin1String("message")) {
                const QString language = xml.attributes().value(QLatin1String("xml:lang")).toString();
                actions.last().messages.insert(language, xml.readElementText().trimmed());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("defaults")) {
            section.clear();
        }
    }
    if (xml.hasError())
        error = xml.errorString();
    return actions;
}

} // namespace

class PolkitActionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void actionNamesTheInstalledRuntimeAndKeepsThePassword();
};

void PolkitActionTest::actionNamesTheInstalledRuntimeAndKeepsThePassword() {
    const QString buildDir = QDir(qEnvironmentVariable("BRIMLO_BIN_DIR")).absoluteFilePath(QStringLiteral(".."));
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Installed the way the package is built: prefix /usr, into a folder of our own.
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), root.path());
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), QStringLiteral("/usr")});
    QVERIFY(install.waitForFinished(120'000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());

    QFile policy(root.filePath(QStringLiteral("usr/share/polkit-1/actions/app.brimlo.Brimlo.policy")));
    QVERIFY2(policy.open(QIODevice::ReadOnly), qPrintable(policy.fileName()));
    QString error;
    const QList<PolicyAction> actions = readActions(policy, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(actions.size(), 1);
    const PolicyAction &action = actions.first();

    // Its own action, not one that other programs' rules or kept passwords apply to.
    QVERIFY2(action.id.startsWith(QLatin1String("app.brimlo.Brimlo.")), qPrintable(action.id));
    // The password kept for the client in every kind of session: where polkit sees no active
    // session (no logind, a remote desktop) "any" applies, and a plain auth_admin there would
    // ask again at every connect.
    for (const char *kind : {"allow_any", "allow_inactive", "allow_active"})
        QVERIFY2(action.defaults.value(QLatin1String(kind)) == QLatin1String("auth_admin_keep"), kind);

    const QString chinese = action.messages.value(QStringLiteral("zh_CN"));
    QVERIFY(!chinese.isEmpty());
    QVERIFY2(chinese.contains(QStringLiteral("管理员")), qPrintable(chinese));
    QVERIFY(!action.messages.value(QString()).isEmpty());

    // The program pkexec runs is the installed runtime, beside the client that finds it there.
    const QString execPath = action.annotations.value(QStringLiteral("org.freedesktop.policykit.exec.path"));
    QVERIFY2(execPath.startsWith(QLatin1Char('/')), qPrintable(execPath));
    const QFileInfo runtime(root.path() + execPath);
    QVERIFY2(runtime.isFile() && runtime.isExecutable(), qPrintable(runtime.filePath()));
    QCOMPARE(runtime.fileName(), QStringLiteral("brimlo-runtime"));
    QVERIFY(QFileInfo(runtime.dir().filePath(QStringLiteral("brimlo"))).isExecutable());
}

QTEST_GUILESS_MAIN(PolkitActionTest)
#include "tst_polkit_action.moc"
