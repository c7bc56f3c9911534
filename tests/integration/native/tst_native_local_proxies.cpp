// brimlo-runtime's local proxies as the client sees them: opened by connect, closed by stop,
// counted in the status and the plan's usage; a taken port or an unknown desktop fails connect
// cleanly; the desktop's proxy settings come back after stop, exit, signals and a crash.

#include "runtime_peer.h"
#include "support/loopback_http_server.h"
#include "protocol/json_text.h"
#include "support/routed_names.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace brimlo;
using brimlo::testing::kExitOnlyName;
using namespace brimlo::native_test;

namespace {

Json routedProfile() {
    Json profile = Json::object();
    profile["exit_hosts"] = Json::object();
    profile["exit_hosts"][kExitOnlyName] = "127.0.0.1";
    profile["tunnel"] = {{"start_ms", 0}, {"stop_ms", 0}};
    return profile;
}

// The usual initialize parameters with the runtime's cache pointed at the given folder, so the
// system proxy journal is written where KeyfileDesktop can look for it.
Json initializeWithCache(const QString &cacheDirectory) {
    Json params = initializeParams();
    params["runtime_cache_directory"] = cacheDirectory.toStdString();
    return params;
}

// Works on the replies of both initialize and sync; the tests subtract the value from initialize,
// so usage counted before this run does not matter.
std::int64_t usageDownlink(const Json &reply) {
    return reply.at("result").at("bootstrap").at("runtime").at("traffic").at("downlink_bytes").get<std::int64_t>();
}

// GNOME settings kept in a key file of their own, so the test never touches the machine's.
class KeyfileDesktop {
public:
    // Handed both to the runtime and to every gsettings call, so both read and write the same key
    // file under m_config; a test passes another desktop name, such as XFCE, to see how connect
    // fails on it.
    std::map<QString, QString> environment(const QString &desktop = QStringLiteral("GNOME")) const {
        return {{QStringLiteral("XDG_CONFIG_HOME"), m_config.path()},
                {QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile")},
                {QStringLiteral("XDG_CURRENT_DESKTOP"), desktop}};
    }
    // gsettings prints values in GVariant text form, so strings come back quoted: 'auto', not
    // auto; trimming drops the trailing line feed.
    QString get(const char *schema, const char *key) const { return run({"get", schema, key}).trimmed(); }
    // The value must already be GVariant text, quotes included; the exit code and output are not
    // checked.
    void set(const char *schema, const char *key, const char *value) const { run({"set", schema, key, value}); }
    QString cache() const { return m_cache.path(); }
    // The runtime writes this journal while it holds the desktop's settings; the tests expect it
    // after connect and gone once the old values are back.
    bool journalExists() const { return QDir(m_cache.path()).exists(QStringLiteral("system-proxy-journal.json")); }
    QString journalPath() const { return QDir(m_cache.path()).filePath(QStringLiteral("system-proxy-journal.json")); }

private:
    // Starts from the system environment and overrides the three variables, so only the temporary
    // key file is touched; a call that fails or outlasts kReplyWaitMs yields empty or partial
    // text.
    QString run(std::initializer_list<const char *> arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // this-> is needed: the local QProcessEnvironment named environment hides the member
        // function.
        for (const auto &[name, value] : this->environment())
            environment.insert(name, value);
        process.setProcessEnvironment(environment);
        QStringList list;
        for (const char *argument : arguments)
            list << QString::fromLatin1(argument);
        process.start(QStringLiteral("gsettings"), list);
        process.waitForFinished(kReplyWaitMs);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // Separate folders for the key file and for the runtime cache; both are deleted with the
    // object.
    QTemporaryDir m_config;
    QTemporaryDir m_cache;
};

} // namespace

class NativeLocalProxiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One runtime goes through initialize, connect, fetches through both proxies, a routed bulk
    // download, status polling, sync and stop, checking at each step what the client would see.
    void connectOpensTheProxiesAndStopClosesThem() {
        test::LoopbackHttpServer server;
        RuntimeUnderTest runtime;
        QVERIFY(runtime.start(routedProfile()));
        const Json initialized = runtime.peer.call("initialize", initializeParams());
        QVERIFY(initialized.contains("result"));
        // Baseline for the plan's usage, taken before anything is carried.
        const std::int64_t usageBefore = usageDownlink(initialized);

        const Json connected = runtime.peer.call("connect");
        QVERIFY2(connected.contains("result"), connected.dump().c_str());
        // The pair holds the SOCKS5 port first and the HTTP port second.
        const auto ports = runtime.localProxyPorts();
        QVERIFY(ports);
        const QString socks = QStringLiteral("socks5h://127.0.0.1:%1").arg(ports->first);
        const QString http = QStringLiteral("http://127.0.0.1:%1").arg(ports->second);
        const QString hello = QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port());

        QByteArray body;
        QCOMPARE(curlExit({QStringLiteral("-x"), socks, hello}, &body), 0);
        QCOMPARE(body, QByteArray("hello"));
        QCOMPARE(curlExit({QStringLiteral("-x"), http, hello}, &body), 0);
        QCOMPARE(body, QByteArray("hello"));
        // With -p curl tunnels through the HTTP proxy with CONNECT instead of having it forward
        // the request, so both ways the HTTP proxy works are covered.
        QCOMPARE(curlExit({QStringLiteral("-p"), QStringLiteral("-x"), http, hello}, &body), 0);
        QCOMPARE(body, QByteArray("hello"));

        // A megabyte through the route shows in the status, its speeds and the plan's usage.
        constexpr std::int64_t kBulk = 1000000;
        // The host is the exit-only name, so the download can succeed only through the route;
        // /bytes/N answers with N bytes.
        QCOMPARE(curlExit({QStringLiteral("-x"), socks,
                           QStringLiteral("http://%1:%2/bytes/%3").arg(kExitOnlyName).arg(server.port()).arg(kBulk)},
                          &body),
                 0);
        QCOMPARE(body.size(), kBulk);
        std::optional<ConnectionStatus> status;
        std::optional<QList<TrafficSample>> history;
        // Speeds come from periodic samples, so the test polls until one shows traffic; each poll
        // overwrites both values, so the checks below compare a status and history from the same
        // reply.
        QVERIFY(QTest::qWaitFor([&] {
            const Json polled = runtime.peer.call("connectionStatus");
            const auto checked = checkReply(polled.at("result"));
            status = checked ? std::optional(checked->response.status) : std::nullopt;
            history = checked ? checked->response.trafficHistory : std::nullopt;
            return status && status->downloadSpeed > 0;
        }, kReplyWaitMs));
        // The status is the history's newest sample, so the client's merge of the two keeps one
        // point a second.
        QVERIFY(history && !history->isEmpty());
        QVERIFY(status->sampledAt == history->last().sampledAt);
        QCOMPARE(status->downloadSpeed, history->last().downloadSpeed);
        QVERIFY(status->downlinkBytes >= kBulk);
        // The requests themselves go up, so uplink cannot stay at zero.
        QVERIFY(status->uplinkBytes > 0);
        const Json synced = runtime.peer.call("sync");
        // sync reports the plan's usage; the megabyte must be in it, not only in the live status.
        QVERIFY(usageDownlink(synced) - usageBefore >= kBulk);

        QVERIFY(runtime.peer.call("stop").contains("result"));
        // curl's 7 means it could not connect: the proxy ports are closed.
        QCOMPARE(curlExit({QStringLiteral("-x"), socks, hello}), 7);
        QCOMPARE(curlExit({QStringLiteral("-x"), http, hello}), 7);
        // What was carried stays in the plan's usage after the proxies closed.
        QVERIFY(usageDownlink(runtime.peer.call("sync")) - usageBefore >= kBulk);
    }

    // The occupant holds the port given to the HTTP proxy; the probe finds a port that is free and
    // releases it for the SOCKS5 proxy, so connect fails on the second port after the first could
    // be opened.
    void takenPortFailsConnectAndLeavesNothingOpen() {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 freePort = probe.serverPort();
        probe.close();

        RuntimeUnderTest runtime;
        // BRIMLO_RUNTIME_PROXY_PORTS takes the SOCKS5 port first and the HTTP port second.
        QVERIFY(runtime.start(routedProfile(), {{QStringLiteral("BRIMLO_RUNTIME_PROXY_PORTS"),
                                                 QStringLiteral("%1,%2").arg(freePort).arg(occupant.serverPort())}}));
        QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));
        const Json refused = runtime.peer.call("connect");
        QCOMPARE(errorCode(refused), QStringLiteral("local_proxy_port_in_use"));
        QCOMPARE(errorStage(refused), QStringLiteral("local_proxy"));
        // The message names the port that was taken, so the user knows which one to free.
        QVERIFY2(errorText(refused).contains(QString::number(occupant.serverPort())), refused.dump().c_str());

        BRIMLO_CHECKED_REPLY(after, runtime.peer.call("connectionStatus").at("result"));
        QCOMPARE(after.response.status.phase, ConnectionPhase::disconnected);
        // Listening again on the SOCKS5 port shows nothing held it after the failed connect.
        QVERIFY2(probe.listen(QHostAddress::LocalHost, freePort), "the SOCKS5 port was left open");
    }

    // XFCE is not a desktop whose proxy settings the runtime can change; connect must fail, leave
    // the proxies closed and write no journal.
    void unsupportedDesktopFailsConnect() {
        KeyfileDesktop desktop;
        RuntimeUnderTest runtime;
        QVERIFY(runtime.start(routedProfile(), desktop.environment(QStringLiteral("XFCE"))));
        QVERIFY(runtime.peer.call("initialize", initializeWithCache(desktop.cache())).contains("result"));
        const Json refused = runtime.peer.call("connect");
        QCOMPARE(errorCode(refused), QStringLiteral("system_proxy_desktop_unsupported"));
        QCOMPARE(errorStage(refused), QStringLiteral("system_proxy"));
        const auto ports = runtime.localProxyPorts();
        QVERIFY(ports);
        // The ports are still reported, but curl gets the same 7 as after stop, so nothing listens
        // on them; the target port is never reached.
        QCOMPARE(curlExit({QStringLiteral("-x"), QStringLiteral("socks5h://127.0.0.1:%1").arg(ports->first),
                           QStringLiteral("http://127.0.0.1:1/")}),
                 7);
        BRIMLO_CHECKED_REPLY(after, runtime.peer.call("connectionStatus").at("result"));
        QCOMPARE(after.response.status.phase, ConnectionPhase::disconnected);
        QVERIFY(!desktop.journalExists());
    }

    // Each row ends the runtime a different way; SIGKILL cannot be caught, so for that row the
    // settings come back only when the next runtime starts and reads the journal.
    void systemProxySettingsComeBack_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("stop") << "stop";
        QTest::newRow("standard input closed") << "stdin";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("kill -9, then the next start") << "SIGKILL";
    }
    void systemProxySettingsComeBack() {
        QFETCH(QString, ending);
        KeyfileDesktop desktop;
        // Values that connect replaces, so a restore can be seen; the SOCKS5 port is only read, to
        // check it returns to what it was.
        desktop.set("org.gnome.system.proxy", "mode", "'auto'");
        desktop.set("org.gnome.system.proxy.socks", "host", "'old.example'");
        const QString socksPortBefore = desktop.get("org.gnome.system.proxy.socks", "port");

        // Held by pointer so the SIGKILL row can replace the runtime with a fresh one on the same
        // cache folder.
        auto runtime = std::make_unique<RuntimeUnderTest>();
        QVERIFY(runtime->start(routedProfile(), desktop.environment()));
        QVERIFY(runtime->peer.call("initialize", initializeWithCache(desktop.cache())).contains("result"));
        const Json connected = runtime->peer.call("connect");
        QVERIFY2(connected.contains("result"), connected.dump().c_str());
        const auto ports = runtime->localProxyPorts();
        QVERIFY(ports);
        QCOMPARE(desktop.get("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
        QCOMPARE(desktop.get("org.gnome.system.proxy.socks", "host"), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(desktop.get("org.gnome.system.proxy.socks", "port"), QString::number(ports->first));
        QCOMPARE(desktop.get("org.gnome.system.proxy.http", "port"), QString::number(ports->second));
        QVERIFY(desktop.journalExists());

        if (ending == QLatin1String("stop")) {
            QVERIFY(runtime->peer.call("stop").contains("result"));
        } else if (ending == QLatin1String("stdin")) {
            runtime->process.closeWriteChannel();
            QVERIFY(runtime->process.waitForFinished(kReplyWaitMs));
        } else {
            // Any row not named SIGTERM or SIGINT here is the SIGKILL row; stop and stdin were
            // handled above.
            const int signal = ending == QLatin1String("SIGTERM") ? SIGTERM
                : ending == QLatin1String("SIGINT")                ? SIGINT
                                                                   : SIGKILL;
            ::kill(pid_t(runtime->process.processId()), signal);
            QVERIFY(runtime->process.waitForFinished(kReplyWaitMs));
        }
        if (ending == QLatin1String("SIGKILL")) {
            // After kill -9 the runtime had no chance to restore, so the settings are still its
            // own until the next initialize applies the journal.
            QCOMPARE(desktop.get("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
            runtime = std::make_unique<RuntimeUnderTest>();
            QVERIFY(runtime->start(routedProfile(), desktop.environment()));
            QVERIFY(runtime->peer.call("initialize", initializeWithCache(desktop.cache())).contains("result"));
        }
        // Every ending must arrive here with the original values and with the journal removed.
        QCOMPARE(desktop.get("org.gnome.system.proxy", "mode"), QStringLiteral("'auto'"));
        QCOMPARE(desktop.get("org.gnome.system.proxy.socks", "host"), QStringLiteral("'old.example'"));
        QCOMPARE(desktop.get("org.gnome.system.proxy.socks", "port"), socksPortBefore);
        QVERIFY(!desktop.journalExists());
    }

    // A store that takes writes and keeps nothing, as gsettings does without a session bus (it
    // still exits 0): connect fails with the capture error and nothing is left behind.
    void settingsThatDoNotReadBackFailConnect() {
        KeyfileDesktop desktop;
        auto environment = desktop.environment();
        // Only the backend changes; the desktop is still GNOME, so the failure must come from
        // reading the settings back, not from detecting the desktop.
        environment[QStringLiteral("GSETTINGS_BACKEND")] = QStringLiteral("memory");
        RuntimeUnderTest runtime;
        QVERIFY(runtime.start(routedProfile(), environment));
        QVERIFY(runtime.peer.call("initialize", initializeWithCache(desktop.cache())).contains("result"));
        const Json refused = runtime.peer.call("connect");
        QCOMPARE(errorCode(refused), QStringLiteral("system_proxy_change_failed"));
        QCOMPARE(errorStage(refused), QStringLiteral("system_proxy"));
        BRIMLO_CHECKED_REPLY(after, runtime.peer.call("connectionStatus").at("result"));
        QCOMPARE(after.response.status.phase, ConnectionPhase::disconnected);
        QVERIFY(!desktop.journalExists());
    }

    // Journals left in the cache folder: only the user's own regular file, in a folder nobody
    // else can write, with plain values, is applied; the runtime answers either way.
    void leftoverJournalsAreCheckedBeforeUse_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("applied");
        QTest::newRow("earlier version's journal naming pid 1") << "plain" << true;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("symbolic link to a journal") << "symlink" << false;
        QTest::newRow("owned by another user") << "foreign" << false;
        QTest::newRow("folder writable by others") << "open folder" << false;
        QTest::newRow("control character in a value") << "control" << false;
    }
    void leftoverJournalsAreCheckedBeforeUse() {
        QFETCH(QString, kind);
        QFETCH(bool, applied);
        // Handing the file to another owner needs root; in CI (CI=true) missing root is a failure,
        // so the row cannot drop out unnoticed as a skip.
        if (kind == QLatin1String("foreign") && ::geteuid() != 0) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("giving a file to another user needs root");
            QSKIP("giving a file to another user needs root");
        }
        KeyfileDesktop desktop;
        desktop.set("org.gnome.system.proxy", "mode", "'none'");
        // Each saved entry names a schema and key separated by a space, with the value in GVariant
        // text form, the same form gsettings prints.
        Json saved = Json::array();
        saved.push_back({{"key", "org.gnome.system.proxy.socks host"},
                         {"value", kind == QLatin1String("control") ? "'old.example'\a" : "'old.example'"}});
        saved.push_back({{"key", "org.gnome.system.proxy mode"}, {"value", "'auto'"}});
        const Json document = {{"backend", "gnome"}, {"process_id", 1}, {"saved", saved}};
        const QByteArray journal = QByteArray::fromStdString(document.dump());
        const QString path = desktop.journalPath();
        const auto writeFile = [&](const QString &where) {
            QFile file(where);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(journal);
        };
        if (kind == QLatin1String("fifo")) {
            // A FIFO at the journal path: reading it could block, so the status call below checks
            // that the runtime still answers.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("symlink")) {
            writeFile(desktop.cache() + QStringLiteral("/elsewhere.json"));
            // The link points at a valid journal in the same folder; only the link itself is
            // refused.
            QVERIFY(QFile::link(desktop.cache() + QStringLiteral("/elsewhere.json"), path));
        } else {
            writeFile(path);
            if (kind == QLatin1String("foreign"))
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            if (kind == QLatin1String("open folder"))
                QCOMPARE(::chmod(QFile::encodeName(desktop.cache()).constData(), 0777), 0);
        }

        RuntimeUnderTest runtime;
        QVERIFY(runtime.start(routedProfile(), desktop.environment()));
        QVERIFY(runtime.peer.call("initialize", initializeWithCache(desktop.cache())).contains("result"));
        QVERIFY(runtime.peer.call("status").contains("result"));
        // Applied: both saved values return. Refused: the mode stays 'none' and the SOCKS5 host
        // reads '' as set nowhere.
        QCOMPARE(desktop.get("org.gnome.system.proxy", "mode"), applied ? QStringLiteral("'auto'") : QStringLiteral("'none'"));
        QCOMPARE(desktop.get("org.gnome.system.proxy.socks", "host"),
                 applied ? QStringLiteral("'old.example'") : QStringLiteral("''"));
        // QFileInfo::exists follows links, so isSymLink is what counts a leftover link; an applied
        // journal is removed, a refused one stays.
        QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !applied);
    }
};

QTEST_GUILESS_MAIN(NativeLocalProxiesTest)
#include "tst_native_local_proxies.moc"
