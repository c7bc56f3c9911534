// A GPU counts only where a device node that this user may open is there.

#include "platform/graphics_backend.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace brimlo;

class GraphicsBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty folder, or one holding only a by-path entry, gives no usable GPU. One file named
    // like a render node or a card node is enough.
    void gpuNodes_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("usable");
        QTest::newRow("no devices") << QStringList{} << false;
        QTest::newRow("only the links by path") << QStringList{QStringLiteral("by-path")} << false;
        QTest::newRow("a render node") << QStringList{QStringLiteral("renderD128")} << true;
        QTest::newRow("a card node") << QStringList{QStringLiteral("card0")} << true;
    }
    void gpuNodes() {
        QFETCH(QStringList, files);
        QFETCH(bool, usable);
        // Each row gets its own fresh folder that is removed afterwards. The nodes created in it
        // are empty regular files that the current user can open.
        QTemporaryDir devices;
        for (const QString &name : files) {
            QFile node(devices.filePath(name));
            QVERIFY(node.open(QIODevice::WriteOnly));
        }
        QCOMPARE(hasUsableGpuNode(devices.path()), usable);
    }

    // A folder that does not exist counts as no GPU rather than an error.
    void missingDeviceFolder() { QVERIFY(!hasUsableGpuNode(QStringLiteral("/nonexistent/dri"))); }
};

QTEST_APPLESS_MAIN(GraphicsBackendTest)
#include "tst_graphics_backend.moc"
