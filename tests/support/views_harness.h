#pragma once
// The real views over a scripted controller: a ClientApplication whose controller comes from a
// ControllerHarness, with a desktop look the test sets, the quit seam recorded, and helpers that
// find items by element key and press them.

#include "app/client_application.h"
#include "app/root_view_model.h"
#include "screens/components/screen_context.h"
#include "support/controller_fixture.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace brimlo::testing {

struct ViewsHarness {
    ControllerHarness harness;
    std::shared_ptr<DesktopLook> look = std::make_shared<DesktopLook>(DesktopLookValues{false, true, 1.0});
    // The LAN sharing dialog's address lookup; empty looks at this machine's interfaces.
    LanAddressLookup lanAddresses;
    int quitRequests = 0;
    QList<bool> brightnessChanges;
    std::unique_ptr<ClientApplication> client;

    // Builds the controller (start-up runs), then the views, and shows the window.
    ClientApplication &start(ThemeMode mode = ThemeMode::system, bool televisionMode = false) {
        harness.build(false);
        ClientOptions options;
        options.factories.controller = [this](AppScope &) { return harness.controller; };
        options.factories.televisionMode = televisionMode;
        options.factories.lanAddressLookup = lanAddresses;
        options.desktopLook = look;
        options.quit = [this] { ++quitRequests; };
        options.setBrightness = [this](bool dark) { brightnessChanges.append(dark); };
        client = std::make_unique<ClientApplication>(std::move(options));
        if (!client->load(mode))
            qFatal("the views did not load");
        client->window()->show();
        if (!QTest::qWaitForWindowExposed(client->window()))
            qWarning("the window was not exposed");
        // The root page loads behind the start-up page of the first frame.
        if (!QTest::qWaitFor([this] {
                const auto *loader = client->window()->findChild<QQuickItem *>(QStringLiteral("root-loader"));
                return loader && loader->property("ready").toBool();
            }))
            qWarning("the root page did not load");
        flush();
        // The first page after start-up fades in; tests begin once it is settled.
        if (!waitForTransitions())
            qWarning("the first page did not settle");
        return *client;
    }


    // Runs the controller's microtasks and the views' pending events.
    static void flush() {
        settle();
        QCoreApplication::processEvents();
        settle();
    }

    // The first visible item (its ancestors visible too) that matches, breadth first. Walks the
    // visual tree: items that loaders, stack views and popups create are not always QObject
    // children of the item they show in.
    template <typename Match>
    QQuickItem *firstVisible(Match match) const {
        QList<QQuickItem *> pending{client->window()->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (!item->isVisible())
                continue;
            if (match(item))
                return item;
            pending.append(item->childItems());
        }
        return nullptr;
    }

    // Waits until no page switch or push is still animating: a stack view that is busy
    // ignores the mouse, and a page that fades in may not be laid out yet.
    bool waitForTransitions() const {
        return QTest::qWaitFor([this] {
            return !firstVisible([](QQuickItem *item) {
                return (item->inherits("QQuickStackView") || item->objectName() == QLatin1String("root-pages")) &&
                       item->property("busy").toBool();
            });
        });
    }

    // Resizes the window and waits until the views are laid out and drawn at the new size.
    bool resizeWindow(QSize size) const {
        QQuickWindow *window = client->window();
        window->resize(size);
        if (!QTest::qWaitFor([window, size] { return window->contentItem()->size() == QSizeF(size); }))
            return false;
        return waitForFrame();
    }

    // Waits for the next frame: layouts are polished before a frame is drawn, so item geometry
    // is current afterwards (a click aimed before that can land on what used to be there).
    bool waitForFrame() const {
        QSignalSpy frames(client->window(), &QQuickWindow::frameSwapped);
        client->window()->update();
        return frames.wait();
    }

    QString pageKey() const { return client->root().pageKey(); }

    // The item with element key, when it exists and is visible.
    QQuickItem *find(const QString &key) const {
        return firstVisible([&key](QQuickItem *item) { return item->objectName() == key; });
    }
    bool shown(const QString &key) const { return find(key) != nullptr; }

    // Activates the control with element key the way a keyboard user does (focus, Space).
    void press(const QString &key) {
        QVERIFY(waitForTransitions());
        QQuickItem *item = find(key);
        QVERIFY2(item, qPrintable(QStringLiteral("no visible item ") + key));
        QVERIFY2(item->isEnabled(), qPrintable(key + QStringLiteral(" is disabled")));
        item->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(client->window(), Qt::Key_Space);
        flush();
    }
};

} // namespace brimlo::testing
