// The tray over QSystemTrayIcon: its menu is the icon's context menu (a StatusNotifier panel
// shows only a menu attached to the icon), rebuilt in place from the controller's items, and a
// chosen item reports its id.

#include "desktop/qt_tray_host.h"
#include "support/async_test.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

struct RecordingListener : TrayHostListener {
    QList<int> chosen;
    void trayLeftPressed() override {}
    void trayRightPressed() override {}
    void trayMenuItemClicked(int id) override { chosen.append(id); }
    void trayBecameAvailable() override {}
};

TrayMenuItem item(int id, const QString &key, const QString &label, bool disabled = false) {
    return TrayMenuItem{id, key, false, label, disabled};
}

TrayMenuItem separator(int id) { return TrayMenuItem{id, QString(), true, QString(), false}; }

} // namespace

class QtTrayHostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menuIsTheIconsContextMenu() {
        QtTrayHost host;
        RecordingListener listener;
        host.setListener(&listener);
        runTask(host.setIcon(trayIconFile(QStringLiteral("disconnected"))));
        QVERIFY(host.icon());
        QCOMPARE(host.icon()->contextMenu(), host.menu());

        runTask(host.setContextMenu({item(1, QStringLiteral("status"), QStringLiteral("Brimlo · 未连接"), true),
                                     separator(2), item(3, QStringLiteral("quit"), QStringLiteral("退出"))}));
        QList<QAction *> actions = host.icon()->contextMenu()->actions();
        QCOMPARE(actions.size(), 3);
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("退出"));
        actions[2]->trigger();
        QCOMPARE(listener.chosen, QList<int>{3});

        // The next menu replaces the items of the same, still attached, menu.
        runTask(host.setContextMenu({item(4, QStringLiteral("show"), QStringLiteral("显示窗口"))}));
        actions = host.icon()->contextMenu()->actions();
        QCOMPARE(actions.size(), 1);
        actions[0]->trigger();
        QCOMPARE(listener.chosen, (QList<int>{3, 4}));

        // After the icon is removed and shown again, the menu is attached again.
        runTask(host.destroy());
        runTask(host.setIcon(trayIconFile(QStringLiteral("connected"))));
        QCOMPARE(host.icon()->contextMenu(), host.menu());
    }
};

QTEST_MAIN(QtTrayHostTest)
#include "tst_qt_tray_host.moc"
