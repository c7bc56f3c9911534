#pragma once
// The main window over a QWindow (the QML application window).

#include "desktop/window_host.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <QPalette>

#include <functional>

namespace brimlo {

class QtWindowHost final : public QObject, public WindowHost {
    Q_OBJECT

public:
    explicit QtWindowHost(QObject *parent = nullptr);

    // The window the host controls; null before the views are loaded and after they are gone.
    void attach(QWindow *window);
    QWindow *window() const { return m_window; }

    QCoro::Task<void> prepare(WindowOptions options) override;
    bool isMinimized() const override;
    QCoro::Task<void> restore() override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> hide() override;
    QCoro::Task<void> focus() override;
    QCoro::Task<void> setFrameBrightness(WindowBrightness brightness) override;
    QCoro::Task<void> setPreventClose(bool prevent) override;
    QCoro::Task<void> destroy() override;
    void setListener(WindowHostListener *listener) override { m_listener = listener; }

    // What the window component was last asked to draw its frame with ("light" or "dark").
    QString frameBrightness() const { return m_frameBrightness; }
    // The application palette for each brightness (frames and menus that Qt draws itself).
    void setFramePalette(std::function<QPalette(WindowBrightness)> palette) { m_framePalette = std::move(palette); }
    // Whether the last brightness also reached the X11 window manager's frame hint.
    bool frameHintSet() const { return m_frameHintSet; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow &requireWindow() const;
    void onStateChanged(Qt::WindowState state);

    QPointer<QWindow> m_window;
    WindowHostListener *m_listener = nullptr;
    bool m_preventClose = false;
    bool m_minimized = false;
    QString m_frameBrightness;
    bool m_frameHintSet = false;
    std::function<QPalette(WindowBrightness)> m_framePalette;
};

} // namespace brimlo
