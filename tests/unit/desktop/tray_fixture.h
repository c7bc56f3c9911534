/*
 * Builds a TrayController over one shared HostScript, so tray, window and controller-action calls
 * land in a single ordered log that tests compare. The tray and window bind to script, and the
 * controller to tray, window and shell, which is why they are declared in that order. start clears
 * the log after setup, so tests see only the steps they cause, and click goes through the id of
 * the item the tray last received.
 */
#pragma once
// A tray controller over the scripted tray, window and shell channel, with the controller's
// actions recorded in the same log.

#include "support/async_test.h"
#include "unit/desktop/scripted_desktop_hosts.h"
#include "unit/platform/scripted_shell_channel.h"

#include "desktop/tray_controller.h"

namespace brimlo::testing {

inline TraySnapshot snapshot(ConnectionPhase phase, const QString &node = QStringLiteral("-"), bool canToggle = true,
                      ClientUpdateLevel level = ClientUpdateLevel::current, const QString &version = QString()) {
    // The arguments come in a different order from the aggregate's fields, which begin with
    // canToggle.
    return TraySnapshot{canToggle, node, phase, level, version};
}

// Uses the same format as the tray's setContextMenu log entry, so a separator between two items
// gives three keys with "|" in the middle.
inline QStringList menuKeys(const QList<TrayMenuItem> &menu) {
    QStringList keys;
    for (const TrayMenuItem &item : menu)
        keys.append(item.separator ? QStringLiteral("|") : item.key);
    return keys;
}

struct Fixture {
    HostScript script;
    ScriptedTray tray{script};
    ScriptedWindow window{script};
    // The host colours the frame unless told otherwise.
    QVariant brightnessAnswer = true;
    bool brightnessFails = false;
    // The handler ignores the method and argument: each call either throws the channel error or
    // returns brightnessAnswer.
    ScriptedShellChannel shell{[this](const QString &, const QVariant &) -> QVariant {
        if (brightnessFails)
            throw PlatformChannelError(QStringLiteral("unimplemented"), QStringLiteral("no such method"));
        return brightnessAnswer;
    }};
    TrayController controller{tray, window, shell};
    bool connectFails = false;
    bool prepareQuitFails = false;
    // Each setForeground call appends its flag here, in call order.
    QList<bool> foreground;

    // Only connect and prepareQuit can be made to fail; the other actions always succeed.
    TrayActions actions() {
        TrayActions bound;
        bound.connect = [this]() -> QCoro::Task<void> { return record(QStringLiteral("controller.connect"), connectFails); };
        bound.disconnect = [this]() -> QCoro::Task<void> { return record(QStringLiteral("controller.disconnect"), false); };
        bound.openUpdatePage = [this]() -> QCoro::Task<void> { return record(QStringLiteral("controller.openUpdatePage"), false); };
        bound.prepareQuit = [this]() -> QCoro::Task<void> { return prepareQuit(); };
        bound.reportPlatformQuitFailure = [this] { script.log.append(QStringLiteral("controller.reportPlatformQuitFailure")); };
        bound.setForeground = [this](bool visible) -> QCoro::Task<void> {
            foreground.append(visible);
            return record(QStringLiteral("controller.setForeground"), false);
        };
        return bound;
    }

    // Held while prepareGate is set, so a test can act while the network step runs.
    std::optional<Completion<void>> prepareGate;
    QCoro::Task<void> prepareQuit() {
        // Logged before the gate, so a test holding prepareGate already sees this entry.
        script.log.append(QStringLiteral("controller.prepareQuit"));
        if (prepareGate) {
            Completion<void> gate = *prepareGate;
            co_await gate;
        }
        if (prepareQuitFails)
            throw StateError(QStringLiteral("系统网络尚未恢复"));
    }

    QCoro::Task<void> record(QString name, bool fail) {
        // Logged before any throw, so a failing action still shows in the log.
        script.log.append(name);
        if (fail)
            throw StateError(name + QStringLiteral(" failed"));
        // Makes this a coroutine, so the throw reaches whoever awaits the task instead of escaping
        // at call time.
        co_return;
    }

    // Bootstrapped, bound with a disconnected snapshot, and with an empty log.
    void start(TraySnapshot first = snapshot(ConnectionPhase::disconnected)) {
        runTask(controller.bootstrap(WindowBrightness::light));
        controller.bind(actions(), first);
        runTask(controller.drainTray());
        script.log.clear();
    }

    // An unknown key gives a default-constructed item, whose id is what gets clicked.
    void click(const QString &key) { runTask(controller.handleMenuClick(tray.item(key).id)); }
};


} // namespace brimlo::testing

// Registers TraySnapshot with Qt's meta-type system so it can be stored in a QVariant.
Q_DECLARE_METATYPE(brimlo::TraySnapshot)
