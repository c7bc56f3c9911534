// settings.json: what reads as damage, exact bytes on write, writes only on change, and no
// half-written file whatever step fails or crashes.

#include "common/failures.h"
#include "local/settings_store.h"
#include "support/file_bytes.h"
#include "support/step_fault_file_system.h"
#include "support/async_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace brimlo;
using brimlo::testing::StepFaultFileSystem;
using brimlo::testing::leftovers;
using brimlo::testing::readAll;
using brimlo::testing::writePlain;
using brimlo::testing::runTask;

// QTest columns and QFETCH need the enums registered as metatypes.
Q_DECLARE_METATYPE(brimlo::ThemeMode)
Q_DECLARE_METATYPE(brimlo::CaptureMode)

namespace {

// The third argument of openSettings acts as the capture mode when no file exists
// (missingFileGivesDefaults passes tun and gets tun) and as the forced mode when changeable is
// false.
LocalPreferences openIn(SettingsStore &store, const QString &directory, bool changeable = true) {
    return runTask(store.openSettings(directory, changeable, CaptureMode::systemProxy));
}

// Drives the task to completion and returns the Failure's message, or "no failure" if it finishes;
// other exception types propagate.
template <typename T>
QString failureOf(QCoro::Task<T> &&task) {
    try {
        runTask(std::move(task));
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QStringLiteral("no failure");
}

// Names go into a set, so whitelist({"a.b","c.d"}) and whitelist({"c.d","a.b"}) compare equal; the
// other fields match validPreferences.
ClientPreferences whitelist(QStringList allowed) {
    ClientPreferences preferences;
    preferences.entryNode = QStringLiteral("hk");
    preferences.hostSlug = QStringLiteral("hk-01");
    preferences.routingMode = RoutingMode::global;
    preferences.lanSharingEnabled = true;
    preferences.perApp.mode = PerAppMode::whitelist;
    for (const QString &name : allowed)
        preferences.perApp.allowed.insert(name);
    return preferences;
}

// A stored file whose theme and capture mode differ from the defaults, so any rewrite or reread of
// it is visible.
const QByteArray oldFile = R"({"theme_mode":"light","capture_mode":"tun","preferences":null})";
// The exact bytes a store writes when only the theme has been changed to dark from the defaults.
const QByteArray darkDefaultFile = R"({"theme_mode":"dark","capture_mode":"system_proxy","preferences":null})";
// The exact serialized form of whitelist({"a.b","c.d"}): members in this order, no spaces,
// packages sorted, an empty disallowed array.
const QByteArray validPreferences =
    R"({"entry_node":"hk","host_slug":"hk-01","routing_mode":"global","lan_sharing_enabled":true,)"
    R"("android_per_app_mode":"whitelist","android_allowed_packages":["a.b","c.d"],"android_disallowed_packages":[]})";

} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void missingFileGivesDefaultsAndWritesNothing() {
        QTemporaryDir root;
        const QString directory = root.filePath("data");
        StepFaultFileSystem fileSystem;
        SettingsStore store(fileSystem, linuxPlatform());
        // The directory does not exist yet; opening must not create it.
        const LocalPreferences value = runTask(store.openSettings(directory, true, CaptureMode::tun));
        QCOMPARE(value.themeMode, ThemeMode::system);
        QCOMPARE(value.captureMode, CaptureMode::tun);
        QVERIFY(!value.preferences);
        // Storing the default theme equals the cached value, so no step runs and the directory
        // still does not appear.
        runTask(store.storeThemeMode(ThemeMode::system));
        QCOMPARE(fileSystem.stepCount(), 0);
        QVERIFY(!QFileInfo::exists(directory));
    }

    void readsStoredFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ThemeMode>("theme");
        QTest::addColumn<CaptureMode>("capture");
        QTest::addColumn<bool>("hasPreferences");
        QTest::newRow("plain") << QByteArray(R"({"theme_mode": "dark", "capture_mode": "tun", "preferences": null})")
                               << ThemeMode::dark << CaptureMode::tun << false;
        QTest::newRow("extra member") << QByteArray(R"({"theme_mode":"dark","capture_mode":"tun","preferences":null,"x":[1]})")
                                      << ThemeMode::dark << CaptureMode::tun << false;
        QTest::newRow("with preferences")
            << QByteArray(R"({"theme_mode":"light","capture_mode":"system_proxy","preferences":)" + validPreferences + "}")
            << ThemeMode::light << CaptureMode::systemProxy << true;
        QByteArray padded = R"({"theme_mode":"light","capture_mode":"tun","preferences":null})";
        // Trailing spaces pad the file to exactly settingsFileLimitBytes; with the "one byte over"
        // damaged row this shows the limit is inclusive.
        padded.append(QByteArray(settingsFileLimitBytes - padded.size(), ' '));
        QTest::newRow("exactly at the limit") << padded << ThemeMode::light << CaptureMode::tun << false;
    }

    void readsStoredFile() {
        QFETCH(QByteArray, content);
        QFETCH(ThemeMode, theme);
        QFETCH(CaptureMode, capture);
        QFETCH(bool, hasPreferences);
        QTemporaryDir root;
        writePlain(root.filePath("settings.json"), content);
        SettingsStore store(realFileSystem(), linuxPlatform());
        const LocalPreferences value = openIn(store, root.path());
        QCOMPARE(value.themeMode, theme);
        QCOMPARE(value.captureMode, capture);
        QCOMPARE(value.preferences.has_value(), hasPreferences);
        if (hasPreferences)
            QCOMPARE(*value.preferences, whitelist({"c.d", "a.b"}));
        QVERIFY(QFileInfo::exists(root.filePath("settings.json")));
    }

    // Each row is damage: an unknown enum value, a missing key (preferences must be present even
    // when null), a wrong type, an unknown member inside preferences (unlike the tolerated
    // top-level extra member), a whitelist with no packages, a non-object, broken JSON, an empty
    // file, invalid UTF-8, or one byte past the limit.
    void damagedFileIsDeleted_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("sepia") << QByteArray(R"({"theme_mode":"sepia","capture_mode":"tun","preferences":null})");
        QTest::newRow("auto") << QByteArray(R"({"theme_mode":"dark","capture_mode":"auto","preferences":null})");
        QTest::newRow("no preferences key") << QByteArray(R"({"theme_mode":"dark","capture_mode":"tun"})");
        QTest::newRow("theme not text") << QByteArray(R"({"theme_mode":1,"capture_mode":"tun","preferences":null})");
        QTest::newRow("no capture mode") << QByteArray(R"({"theme_mode":"dark","preferences":null})");
        QTest::newRow("preferences text") << QByteArray(R"({"theme_mode":"dark","capture_mode":"tun","preferences":"x"})");
        QByteArray unknownMember = validPreferences;
        unknownMember.replace("\"entry_node\"", "\"colour\":1,\"entry_node\"");
        QTest::newRow("preferences unknown member")
            << QByteArray(R"({"theme_mode":"dark","capture_mode":"tun","preferences":)" + unknownMember + "}");
        QByteArray emptyWhitelist = validPreferences;
        emptyWhitelist.replace(R"(["a.b","c.d"])", "[]");
        QTest::newRow("whitelist without packages")
            << QByteArray(R"({"theme_mode":"dark","capture_mode":"tun","preferences":)" + emptyWhitelist + "}");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("not json") << QByteArray("{theme_mode:");
        QTest::newRow("empty") << QByteArray();
        // A lone 0xff byte is not valid UTF-8 inside the string value.
        QTest::newRow("bad utf-8") << QByteArray("{\"theme_mode\":\"\xff\",\"capture_mode\":\"tun\",\"preferences\":null}");
        QByteArray oversized = oldFile;
        oversized.append(QByteArray(settingsFileLimitBytes - oversized.size() + 1, ' '));
        QTest::newRow("one byte over the limit") << oversized;
    }

    void damagedFileIsDeleted() {
        QFETCH(QByteArray, content);
        QTemporaryDir root;
        writePlain(root.filePath("settings.json"), content);
        SettingsStore store(realFileSystem(), linuxPlatform());
        // Damage gives all defaults and removes the file, unlike an unreadable path, which stays.
        QCOMPARE(openIn(store, root.path()), LocalPreferences());
        QVERIFY(!QFileInfo::exists(root.filePath("settings.json")));
        // After deletion the next change writes a fresh file from the defaults, matching
        // darkDefaultFile byte for byte.
        runTask(store.storeThemeMode(ThemeMode::dark));
        QCOMPARE(readAll(root.filePath("settings.json")), darkDefaultFile);
    }

    void unreadableFileGivesDefaultsAndStays() {
        QTemporaryDir root;
        // A directory at the file's path cannot be read as a file; it gives defaults and, unlike
        // damage, is left in place.
        QVERIFY(QDir().mkpath(root.filePath("settings.json")));
        SettingsStore store(realFileSystem(), linuxPlatform());
        QCOMPARE(openIn(store, root.path()), LocalPreferences());
        QVERIFY(QFileInfo(root.filePath("settings.json")).isDir());

        // Nor can it be replaced: the write fails, leaves nothing behind and keeps the cache.
        const QString message = failureOf(store.storeThemeMode(ThemeMode::dark));
        // The message must carry the fixed prefix and, by the next check, some detail after it.
        QVERIFY2(message.startsWith(QStringLiteral("无法保存客户端设置：")), qPrintable(message));
        QVERIFY(message.size() > QStringLiteral("无法保存客户端设置：").size());
        QCOMPARE(leftovers(root.path()), QStringList());
        // The failed dark write left the cached theme at system, so storing system is no change
        // and succeeds without touching the blocked path.
        QCOMPARE(runTask(store.storeThemeMode(ThemeMode::system)).themeMode, ThemeMode::system);
    }

    // A FIFO planted at the path would block a plain open for ever; it reads as unreadable, and
    // the next change replaces it with an owner-only file.
    void fifoAtPathGivesDefaultsAndIsReplacedByPrivateFile() {
        QTemporaryDir root;
        const QString path = root.filePath("settings.json");
        // A world-readable and writable pipe, mode 0666, stands at the settings path before
        // opening.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
        SettingsStore store(realFileSystem(), linuxPlatform());
        QCOMPARE(openIn(store, root.path()), LocalPreferences());
        runTask(store.storeThemeMode(ThemeMode::dark));
        QVERIFY(QFileInfo(path).isFile());
        // None of the group or other read and write bits may be set on the replacement file.
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    void fixedCaptureModeOverridesStoredOne() {
        QTemporaryDir root;
        writePlain(root.filePath("settings.json"), oldFile);
        SettingsStore store(realFileSystem(), linuxPlatform());
        // changeable is false, so the stored tun is ignored in favour of systemProxy.
        QCOMPARE(openIn(store, root.path(), false).captureMode, CaptureMode::systemProxy);
        // A different capture mode is refused, while the same fixed mode is accepted as no change,
        // and the stored tun is never overwritten.
        QCOMPARE(failureOf(store.storeCaptureMode(CaptureMode::tun)), QStringLiteral("当前平台不支持修改接管方式"));
        QCOMPARE(runTask(store.storeCaptureMode(CaptureMode::systemProxy)).captureMode, CaptureMode::systemProxy);
        QCOMPARE(readAll(root.filePath("settings.json")), oldFile);
    }

    void writesExactBytesOnlyOnChange() {
        QTemporaryDir root;
        StepFaultFileSystem fileSystem;
        SettingsStore store(fileSystem, linuxPlatform());
        // The "data" subdirectory does not exist; the first real change must create it.
        openIn(store, root.filePath("data"));

        runTask(store.storeCaptureMode(CaptureMode::tun));
        runTask(store.storePreferences(whitelist({"c.d", "a.b"})));
        const QString path = root.filePath("data/settings.json");
        // The theme is still the default system, yet it is written: every stored file has all
        // three members, in this order.
        QCOMPARE(readAll(path),
                 R"({"theme_mode":"system","capture_mode":"tun","preferences":)" + validPreferences + "}");
        // The step count is kept so the following equal stores can be shown to run no steps.
        const int steps = fileSystem.stepCount();

        // The same value again, package order aside, changes nothing.
        runTask(store.storePreferences(whitelist({"a.b", "c.d"})));
        runTask(store.storeCaptureMode(CaptureMode::tun));
        QCOMPARE(fileSystem.stepCount(), steps);

        // Clearing the preferences is a change and writes an explicit null.
        runTask(store.storePreferences(std::nullopt));
        QCOMPARE(readAll(path), QByteArray(R"({"theme_mode":"system","capture_mode":"tun","preferences":null})"));
    }

    void equalPreferencesWriteEqualBytes() {
        QByteArray written[2];
        const QStringList orders[2] = {{"z.last", "a.first", "m.mid"}, {"m.mid", "z.last", "a.first"}};
        for (int i = 0; i < 2; ++i) {
            QTemporaryDir root;
            SettingsStore store(realFileSystem(), linuxPlatform());
            openIn(store, root.path());
            ClientPreferences preferences = whitelist(orders[i]);
            // The disallowed set gets the same names in the same order, so the sorting of both
            // arrays is checked.
            preferences.perApp.disallowed = QSet<QString>(orders[i].begin(), orders[i].end());
            runTask(store.storePreferences(preferences));
            written[i] = readAll(root.filePath("settings.json"));
        }
        QCOMPARE(written[0], written[1]);
        // Arrays are written sorted ascending, whatever order the set was filled in.
        QVERIFY(written[0].contains(R"(["a.first","m.mid","z.last"])"));
    }

    void oversizedSettingsAreNotWritten() {
        QTemporaryDir root;
        SettingsStore store(realFileSystem(), linuxPlatform());
        openIn(store, root.path());
        ClientPreferences preferences = whitelist({"a.b"});
        // An entry node of settingsFileLimitBytes characters alone pushes the serialized file past
        // the limit.
        preferences.entryNode = QString(settingsFileLimitBytes, QLatin1Char('n'));
        QCOMPARE(failureOf(store.storePreferences(preferences)), QStringLiteral("客户端设置超过本地存储上限"));
        // The size is refused before anything reaches disk, and the cache keeps preferences empty.
        QVERIFY(QDir(root.path()).isEmpty());
        QVERIFY(!runTask(store.storeThemeMode(ThemeMode::system)).preferences);
    }

    void wrongUseIsRefused() {
        QTemporaryDir root;
        SettingsStore store(realFileSystem(), linuxPlatform());
        // Every store or update made before openSettings fails with the not-initialized message.
        const QString unopened = QStringLiteral("客户端设置目录尚未初始化");
        QCOMPARE(failureOf(store.storeThemeMode(ThemeMode::dark)), unopened);
        QCOMPARE(failureOf(store.storeCaptureMode(CaptureMode::systemProxy)), unopened);
        QCOMPARE(failureOf(store.updateSettings([](const LocalPreferences &value) { return value; })), unopened);

        QVERIFY(QDir().mkpath(root.filePath("a")));
        writePlain(root.filePath("a/settings.json"), oldFile);
        QCOMPARE(openIn(store, root.filePath("a")).themeMode, ThemeMode::light);
        // Read once per process: later edits by others are not seen.
        writePlain(root.filePath("a/settings.json"), darkDefaultFile);
        // A second open of the same directory returns the cached value, while a different
        // directory is refused.
        QCOMPARE(openIn(store, root.filePath("a")).themeMode, ThemeMode::light);
        QCOMPARE(failureOf(store.openSettings(root.filePath("b"), true, CaptureMode::systemProxy)),
                 QStringLiteral("客户端设置目录在进程运行期间发生变化"));
    }

    void windowsJoinsWithBackslash() {
        SettingsStore store(realFileSystem(), windowsPlatform());
        QTemporaryDir root;
        openIn(store, root.filePath("data"));
        // The Windows platform joins with a backslash even on this host, so the expected path
        // mixes root.filePath's forward slashes with "\settings.json".
        QCOMPARE(store.settingsPath(), std::optional<QString>(root.filePath("data") + "\\settings.json"));
    }

    // A probe write with a counting file system records the name of each step, one row per step,
    // so a newly added step gets its own row.
    void failedStepKeepsOldFileAndCache_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("name");
        QTemporaryDir root;
        StepFaultFileSystem counter;
        SettingsStore store(counter, linuxPlatform());
        openIn(store, root.path());
        runTask(store.storeThemeMode(ThemeMode::dark));
        for (int step = 0; step < counter.stepCount(); ++step)
            QTest::addRow("%d %s", step, qPrintable(counter.steps().at(step))) << step << counter.steps().at(step);
    }

    void failedStepKeepsOldFileAndCache() {
        QFETCH(int, step);
        QFETCH(QString, name);
        QTemporaryDir root;
        writePlain(root.filePath("settings.json"), oldFile);
        StepFaultFileSystem fileSystem;
        SettingsStore store(fileSystem, linuxPlatform());
        openIn(store, root.path());
        // Only that step fails, and its name appears after the fixed prefix of the failure
        // message.
        fileSystem.failAt(step);
        QCOMPARE(failureOf(store.storeThemeMode(ThemeMode::dark)),
                 QStringLiteral("无法保存客户端设置：injected failure at ") + name);
        QCOMPARE(readAll(root.filePath("settings.json")), oldFile);
        // Neither a temporary nor any other file is left next to settings.json.
        QCOMPARE(leftovers(root.path()), QStringList());
        // The queue goes on, and the cache still holds the old value, so the change is written now.
        const LocalPreferences value = runTask(store.storeThemeMode(ThemeMode::dark));
        QCOMPARE(value.themeMode, ThemeMode::dark);
        // Only the theme changed; capture_mode tun still comes from oldFile.
        QCOMPARE(readAll(root.filePath("settings.json")),
                 QByteArray(R"({"theme_mode":"dark","capture_mode":"tun","preferences":null})"));
    }

    // Same step rows as the failure case, but each step now ends the process.
    void crashAtAnyStepLeavesWholeFile_data() { failedStepKeepsOldFileAndCache_data(); }

    void crashAtAnyStepLeavesWholeFile() {
        QFETCH(int, step);
        QTemporaryDir root;
        writePlain(root.filePath("settings.json"), oldFile);
        // Forking lets the fault end only the child while the parent checks what reached disk.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            StepFaultFileSystem fileSystem;
            SettingsStore store(fileSystem, linuxPlatform());
            try {
                openIn(store, root.path());
                fileSystem.failAt(step, StepFaultFileSystem::Fault::crash);
                runTask(store.storeThemeMode(ThemeMode::dark));
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // Whichever step the crash hit, the old file is still whole and reads back as light.
        QCOMPARE(readAll(root.filePath("settings.json")), oldFile);
        SettingsStore store(realFileSystem(), linuxPlatform());
        QCOMPARE(openIn(store, root.path()).themeMode, ThemeMode::light);
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settings_store.moc"
