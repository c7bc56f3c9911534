// x11-tool grab <file.png> [x y width height]   saves the screen (or a part of it) as PNG
// x11-tool close <window-id>                     asks the window to close, as a window manager's
//                                                close button does (WM_DELETE_WINDOW)

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <X11/Xlib.h>

#include <cstdio>

namespace {

int grab(const QStringList &arguments) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 2;
    // A width and height of -1 grab to the screen's right and bottom edges, so without a rectangle
    // the whole screen is saved. Any argument count other than six falls back to this.
    int x = 0, y = 0, width = -1, height = -1;
    if (arguments.size() == 6) {
        x = arguments[2].toInt();
        y = arguments[3].toInt();
        width = arguments[4].toInt();
        height = arguments[5].toInt();
    }
    // Window 0 takes the picture from the whole desktop rather than from one window.
    const QPixmap picture = screen->grabWindow(0, x, y, width, height);
    return picture.save(arguments[1], "PNG") ? 0 : 3;
}

int requestClose(const QString &idText) {
    bool ok = false;
    // Base 0 accepts decimal ids, 0x-prefixed hex ids and 0-prefixed octal ids.
    const Window window = Window(idText.toULong(&ok, 0));
    if (!ok)
        return 2;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With NoEventMask and no propagation, the message goes to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // close is handled before any Qt application exists, so it uses only Xlib and the display from
    // the environment.
    if (argc >= 3 && QByteArray(argv[1]) == "close")
        return requestClose(QString::fromLocal8Bit(argv[2]));
    // Sets the platform before QGuiApplication is built, because the platform is chosen when the
    // application is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() >= 2 && arguments[0] == QLatin1String("grab"))
        return grab(arguments);
    std::fprintf(stderr, "usage: x11-tool grab FILE [X Y W H] | close WINDOW\n");
    // Exit code 64 means usage. grab returns 2 when there is no screen and 3 when saving fails.
    return 64;
}
