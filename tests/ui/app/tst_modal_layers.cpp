// Every dialog and overlay is modal for the keyboard too: it takes the focus when it opens,
// Tab and Backtab stay inside it, a key aimed at the page beneath does nothing there, Escape
// does what the dialog's own way out does, and the focus goes back where it was.

#include "support/views_harness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

enum class Layer { quitFailure, updatePrompt, routeDialog, lanDialog };

Json optionalUpdateBootstrap() {
    Json bootstrap = routeBootstrap();
    bootstrap["release"] = releaseJson(QStringLiteral("linux"), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"));
    return bootstrap;
}

struct ModalClient : ViewsHarness {
    explicit ModalClient(QSize size) {
        harness.link->bootstrap = routeBootstrap();
        harness.identity->preferences->entryNode = QStringLiteral("edge-a");
        lanAddresses = []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("192.168.1.20")}; };
        look->setValues(DesktopLookValues{false, true, 1.0});
        start();
        if (!resizeWindow(size))
            qWarning("the window did not take its size");
    }

    QQuickItem *focused() const { return client->window()->activeFocusItem(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(client->window(), Qt::Key(key), modifiers);
        flush();
    }
    static bool inside(const QQuickItem *layer, const QQuickItem *item) {
        return layer && item && (layer == item || layer->isAncestorOf(item));
    }
};

// Opens the layer the way the user meets it; returns the item that had the focus before.
QQuickItem *open(ModalClient &ui, Layer layer) {
    switch (layer) {
    case Layer::quitFailure: {
        QQuickItem *button = ui.find(QStringLiteral("connection-button"));
        button->forceActiveFocus();
        ui.harness.controller->reportPlatformQuitFailure();
        ViewsHarness::flush();
        return button;
    }
    case Layer::updatePrompt: {
        QQuickItem *button = ui.find(QStringLiteral("connection-button"));
        button->forceActiveFocus();
        ui.harness.link->bootstrap = optionalUpdateBootstrap();
        auto refreshing = ui.harness.controller->refresh();
        ViewsHarness::flush();
        return button;
    }
    case Layer::routeDialog:
        ui.press(QStringLiteral("current-route-tile"));
        return ui.find(QStringLiteral("current-route-tile"));
    case Layer::lanDialog:
        ui.press(QStringLiteral("lan-sharing-toggle"));
        return ui.find(QStringLiteral("lan-sharing-toggle"));
    }
    return nullptr;
}

} // namespace

class ModalLayersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layerHoldsTheKeyboard_data() {
        QTest::addColumn<int>("layer");
        QTest::addColumn<QString>("key");
        QTest::newRow("quit failure") << int(Layer::quitFailure) << "quit-failure-overlay";
        QTest::newRow("update prompt") << int(Layer::updatePrompt) << "update-available-prompt";
        QTest::newRow("route dialog") << int(Layer::routeDialog) << "route-selector-dialog";
        QTest::newRow("LAN dialog") << int(Layer::lanDialog) << "lan-sharing-guide";
    }
    void layerHoldsTheKeyboard() {
        QFETCH(int, layer);
        QFETCH(QString, key);
        ModalClient ui(QSize(960, 600));
        QTRY_VERIFY(ui.shown(QStringLiteral("connection-button")));
        QQuickItem *opener = open(ui, Layer(layer));
        QVERIFY(opener);
        QTRY_VERIFY(ui.shown(key));
        QQuickItem *shown = ui.find(key);
        QTRY_VERIFY2(ModalClient::inside(shown, ui.focused()), "the layer takes the focus when it opens");

        // Tab and Backtab go round the layer's controls and never leave it.
        QSet<QQuickItem *> visited;
        for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
            for (int step = 0; step < 6; ++step) {
                ui.key(Qt::Key_Tab, modifiers);
                QVERIFY2(ModalClient::inside(shown, ui.focused()), qPrintable(QStringLiteral("Tab left at step %1").arg(step)));
                visited.insert(ui.focused());
            }
        }
        QVERIFY2(visited.size() >= 2, "Tab reaches more than one control");

        // A key aimed at the page beneath (the power button, focused by something else) does
        // nothing there, and the focus comes back.
        const int calls = ui.harness.link->calls.size();
        ui.find(QStringLiteral("connection-button"))->forceActiveFocus();
        ui.key(Qt::Key_Space);
        QCOMPARE(ui.harness.link->calls.size(), calls);
        QTRY_VERIFY(ModalClient::inside(shown, ui.focused()));

        ui.key(Qt::Key_Escape);
        QTRY_VERIFY(!ui.shown(key));
        QTRY_VERIFY2(opener->hasActiveFocus(), "the focus goes back to where it was");
        // Opened from the keyboard (the route tile showed its focus ring), the ring shows again;
        // focus that showed no ring when the layer opened comes back without one.
        QCOMPARE(opener->property("visualFocus").toBool(), Layer(layer) == Layer::routeDialog);
        if (Layer(layer) == Layer::quitFailure)
            QVERIFY(!ui.harness.state().shutdownIssue());
    }

    // The reported case: Space on the focused power button behind "还不能退出 Brimlo" must not
    // reconnect; after continuing it works again.
    void powerButtonIsOutOfReachBehindTheQuitDialog() {
        ModalClient ui(QSize(960, 600));
        QTRY_VERIFY(ui.shown(QStringLiteral("connection-button")));
        QQuickItem *button = open(ui, Layer::quitFailure);
        QTRY_VERIFY(ui.shown(QStringLiteral("quit-failure-overlay")));
        ui.key(Qt::Key_Space);
        ui.key(Qt::Key_Return);
        QCOMPARE(ui.harness.link->count(QStringLiteral("connect")), 0);
        QCOMPARE(ui.quitRequests, 0);

        ui.key(Qt::Key_Tab);
        QCOMPARE(ui.focused()->objectName(), QStringLiteral("quit-failure-retry"));
        ui.key(Qt::Key_Tab);
        ui.key(Qt::Key_Space);
        QTRY_VERIFY(!ui.shown(QStringLiteral("quit-failure-overlay")));
        QTRY_VERIFY(button->hasActiveFocus());
        ui.key(Qt::Key_Space);
        QTRY_COMPARE(ui.harness.link->count(QStringLiteral("connect")), 1);
    }

    // A newer layer over an open one takes the keyboard; closing it gives the focus back to the
    // layer beneath.
    void quitDialogOverAnOpenDialog() {
        ModalClient ui(QSize(960, 600));
        QTRY_VERIFY(ui.shown(QStringLiteral("connection-button")));
        open(ui, Layer::lanDialog);
        QTRY_VERIFY(ui.shown(QStringLiteral("lan-sharing-guide")));
        QQuickItem *done = ui.find(QStringLiteral("lan-sharing-guide-done"));
        QTRY_VERIFY(done->hasActiveFocus());
        ui.harness.controller->reportPlatformQuitFailure();
        ViewsHarness::flush();
        QQuickItem *overlay = ui.find(QStringLiteral("quit-failure-overlay"));
        QVERIFY(overlay);
        QTRY_VERIFY(ModalClient::inside(overlay, ui.focused()));
        ui.key(Qt::Key_Escape);
        QTRY_VERIFY(!ui.shown(QStringLiteral("quit-failure-overlay")));
        QVERIFY(ui.shown(QStringLiteral("lan-sharing-guide")));
        QTRY_VERIFY(done->hasActiveFocus());
    }
};

QTEST_MAIN(ModalLayersTest)
#include "tst_modal_layers.moc"
