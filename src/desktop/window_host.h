#pragma once
// The main window as the desktop integration sees it: preparation, showing and hiding, the
// frame's brightness, and the events it reports through a listener.

#include <QCoroTask>
#include <QSize>
#include <QString>

namespace brimlo {

enum class WindowBrightness { light, dark };
inline QString windowBrightnessName(WindowBrightness brightness) {
    return brightness == WindowBrightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

struct WindowOptions {
    QSize size{960, 600};
    QSize minimumSize{720, 480};
    QString title = QStringLiteral("Brimlo");
};

class WindowHostListener {
public:
    virtual ~WindowHostListener() = default;
    virtual void windowCloseRequested() = 0;
    virtual void windowFocused() = 0;
    virtual void windowMinimized() = 0;
    virtual void windowRestored() = 0;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Waits until the window can be shown, then brings it to a normal state (no full screen,
    // not maximized or minimized, shown in the taskbar) with the options' size, centred, with
    // their minimum size and title. The window stays hidden.
    virtual QCoro::Task<void> prepare(WindowOptions options) = 0;
    virtual bool isMinimized() const = 0;
    virtual QCoro::Task<void> restore() = 0;
    // Shows and activates the window.
    virtual QCoro::Task<void> show() = 0;
    virtual QCoro::Task<void> hide() = 0;
    virtual QCoro::Task<void> focus() = 0;
    // The window component's own frame colouring, used when the shell host cannot colour it.
    virtual QCoro::Task<void> setFrameBrightness(WindowBrightness brightness) = 0;
    // With true the close button only reports windowCloseRequested; with false it closes.
    virtual QCoro::Task<void> setPreventClose(bool prevent) = 0;
    // Destroys the window; the program ends with it.
    virtual QCoro::Task<void> destroy() = 0;
    virtual void setListener(WindowHostListener *listener) = 0;
};

} // namespace brimlo
