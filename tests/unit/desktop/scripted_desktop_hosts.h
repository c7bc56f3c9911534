#pragma once
// A tray and a window that record every call as a line of text, and that can hold calls until
// the test releases them or fail the calls it names.

#include "common/completion.h"
#include "common/failures.h"
#include "common/microtask.h"
#include "desktop/tray_host.h"
#include "desktop/window_host.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace brimlo::testing {

// Shared by both hosts so a test sees the order of tray and window steps together.
struct HostScript {
    QStringList log;
    // Calls whose name is here fail (e.g. "tray.setToolTip", "window.destroy").
    QSet<QString> failing;
    // While set, every call waits for it before acting.
    std::optional<Completion<void>> gate;
    // Every call first lets the event loop turn, as a real tray's would.
    bool asynchronous = false;
    // Runs after a call was logged (a test's hook to act in the middle of a tray update).
    std::function<void(const QString &name)> onCall;

    void hold() { gate.emplace(); }
    void release() {
        if (!gate)
            return;
        Completion<void> open = *gate;
        gate.reset();
        open.complete();
    }

    QCoro::Task<void> step(QString name, QString detail = {}) {
        if (asynchronous)
            co_await nextMicrotask();
        if (gate) {
            Completion<void> waiting = *gate;
            co_await waiting;
        }
        log.append(detail.isEmpty() ? name : name + QLatin1Char(' ') + detail);
        if (onCall)
            onCall(name);
        if (failing.contains(name))
            throw StateError(name + QStringLiteral(" failed"));
    }

    QStringList entries(const QString &prefix) const {
        QStringList matching;
        for (const QString &line : log)
            if (line.startsWith(prefix))
                matching.append(line);
        return matching;
    }
};

class ScriptedTray final : public TrayHost {
public:
    explicit ScriptedTray(HostScript &script) : m_script(script) {}

    bool isAvailable() const override { return available; }
    QCoro::Task<void> setIcon(QString iconFile) override { return m_script.step(QStringLiteral("tray.setIcon"), iconFile); }
    QCoro::Task<void> setToolTip(QString text) override { return m_script.step(QStringLiteral("tray.setToolTip"), text); }
    QCoro::Task<void> setContextMenu(QList<TrayMenuItem> items) override {
        QStringList keys;
        for (const TrayMenuItem &item : items)
            keys.append(item.separator ? QStringLiteral("|") : item.key);
        QCoro::Task<void> stepping = m_script.step(QStringLiteral("tray.setContextMenu"), keys.join(QLatin1Char(',')));
        co_await stepping;
        menu = items;
    }
    QCoro::Task<void> popUpContextMenu() override {
        QCoro::Task<void> stepping = m_script.step(QStringLiteral("tray.popUp"));
        co_await stepping;
        poppedUp = menu;
    }
    QCoro::Task<void> destroy() override { return m_script.step(QStringLiteral("tray.destroy")); }
    void setListener(TrayHostListener *next) override { listener = next; }

    // The item of the menu set last with this key.
    TrayMenuItem item(const QString &key) const {
        for (const TrayMenuItem &entry : menu)
            if (entry.key == key)
                return entry;
        return {};
    }

    bool available = true;
    TrayHostListener *listener = nullptr;
    QList<TrayMenuItem> menu;
    std::optional<QList<TrayMenuItem>> poppedUp;

private:
    HostScript &m_script;
};

class ScriptedWindow final : public WindowHost {
public:
    explicit ScriptedWindow(HostScript &script) : m_script(script) {}

    QCoro::Task<void> prepare(WindowOptions options) override {
        return m_script.step(QStringLiteral("window.prepare"),
                             QStringLiteral("%1x%2 min %3x%4 %5")
                                 .arg(options.size.width())
                                 .arg(options.size.height())
                                 .arg(options.minimumSize.width())
                                 .arg(options.minimumSize.height())
                                 .arg(options.title));
    }
    bool isMinimized() const override { return minimized; }
    QCoro::Task<void> restore() override {
        minimized = false;
        return m_script.step(QStringLiteral("window.restore"));
    }
    QCoro::Task<void> show() override {
        visible = true;
        return m_script.step(QStringLiteral("window.show"));
    }
    QCoro::Task<void> hide() override {
        visible = false;
        return m_script.step(QStringLiteral("window.hide"));
    }
    QCoro::Task<void> focus() override { return m_script.step(QStringLiteral("window.focus")); }
    QCoro::Task<void> setFrameBrightness(WindowBrightness brightness) override {
        return m_script.step(QStringLiteral("window.setFrameBrightness"), windowBrightnessName(brightness));
    }
    QCoro::Task<void> setPreventClose(bool prevent) override {
        preventClose = prevent;
        return m_script.step(QStringLiteral("window.setPreventClose"), prevent ? QStringLiteral("true") : QStringLiteral("false"));
    }
    QCoro::Task<void> destroy() override { return m_script.step(QStringLiteral("window.destroy")); }
    void setListener(WindowHostListener *next) override { listener = next; }

    bool minimized = false;
    bool visible = false;
    bool preventClose = false;
    WindowHostListener *listener = nullptr;

private:
    HostScript &m_script;
};

} // namespace brimlo::testing
