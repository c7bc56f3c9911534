// The shared building blocks: every icon name has a glyph in the icon font, a QR code drawn by
// the panel decodes back to its text, the banner's action placement, the dialog and card
// thresholds, and the remote-control focus registry.

#include "screens/components/component_rules.h"
#include "screens/components/focus_registry.h"
#include "screens/components/icon_font.h"
#include "screens/components/qr_code_item.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRawFont>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QQuickWindow>
#include <QTest>

using namespace brimlo;

class BuildingBlocksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyIconHasAGlyph() {
        const QString path =
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
        QRawFont font(path, 24);
        QVERIFY2(font.isValid(), "fonts-material-design-icons-iconfont is not installed");
        QCOMPARE(font.familyName(), IconFont::family());
        for (const QString &name : IconFont::names()) {
            const QString glyph = IconFont::glyph(name);
            QCOMPARE(glyph.size(), 1);
            QVERIFY2(font.supportsCharacter(glyph.at(0)), qPrintable(name));
        }
        QVERIFY(IconFont::glyph(QStringLiteral("no_such_icon")).isEmpty());
    }

    // Drawn as the panel draws it (no quiet zone), padded white as the card does, and read back.
    void qrCodeDecodes_data() {
        QTest::addColumn<QString>("text");
        // Level L fits 49 bytes in version 3 (29 modules) and 90 in version 5 (37); level M
        // would need versions 4 and 6.
        QTest::addColumn<int>("modules");
        QTest::newRow("authorization link") << "http://127.0.0.1:40123/authorize/abcdEFGH12345678" << 29;
        QTest::newRow("long download address")
            << "https://example.com/brimlo/download?platform=linux&version=2.0.0&channel=stable&lang=zh-CN" << 37;
    }
    void qrCodeDecodes() {
        QFETCH(QString, text);
        QFETCH(int, modules);
        const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        QVERIFY2(!zbar.isEmpty(), "zbar-tools is not installed");
        QrCodeItem item;
        item.setText(text);
        QCOMPARE(item.modules(), modules);
        item.setSize(QSizeF(200, 200));
        QImage image(240, 240, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.translate(20, 20);
            item.paint(&painter);
        }
        // No quiet zone: the finder pattern's dark corner is the card's first pixel.
        QCOMPARE(image.pixelColor(20, 20), QColor(Qt::black));
        QCOMPARE(image.pixelColor(219, 20), QColor(Qt::black));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("qr.png"));
        QVERIFY(image.save(file));
        QProcess decoder;
        decoder.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        QVERIFY(decoder.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(decoder.readAllStandardOutput()).trimmed(), text);
    }
    void emptyTextHasNoCode() {
        QCOMPARE(encodeQr(QString()).width, 0);
    }

    void bannerActions_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("below");
        QTest::newRow("480 wide: beside") << 480.0 << 1.0 << false;
        QTest::newRow("479 wide: below") << 479.0 << 1.0 << true;
        QTest::newRow("text scale 1.4: below") << 900.0 << 1.4 << true;
        QTest::newRow("text scale 1.39: beside") << 900.0 << 1.39 << false;
    }
    void bannerActions() {
        QFETCH(double, width);
        QFETCH(double, textScale);
        QFETCH(bool, below);
        QCOMPARE(bannerActionsBelow(width, textScale), below);
    }

    // Remote-control focus finds items by key: the newest item under a key, never a removed or
    // destroyed one, never a disabled one.
    void focusRegistry() {
        QQuickWindow window;
        FocusRegistry registry;
        auto *first = new QQuickItem(window.contentItem());
        first->setObjectName(QStringLiteral("entry-node-a"));
        first->setActiveFocusOnTab(true);
        auto *replacement = new QQuickItem(window.contentItem());
        replacement->setObjectName(QStringLiteral("entry-node-a"));
        auto *other = new QQuickItem(window.contentItem());
        other->setObjectName(QStringLiteral("route-apply"));
        registry.add(first);
        registry.add(replacement);
        registry.add(other);
        QCOMPARE(registry.item(QStringLiteral("entry-node-a")), replacement);
        // Removing the older item keeps the newer one.
        registry.remove(first);
        QCOMPARE(registry.item(QStringLiteral("entry-node-a")), replacement);
        QVERIFY(!registry.focus(QStringLiteral("landing-node-x")));
        other->setEnabled(false);
        QVERIFY(!registry.focus(QStringLiteral("route-apply")));
        other->setEnabled(true);
        QVERIFY(registry.focus(QStringLiteral("route-apply")));
        QVERIFY(other->hasFocus());
        delete replacement;
        QVERIFY(!registry.focus(QStringLiteral("entry-node-a")));
    }

    void dialogAndCardThresholds() {
        QCOMPARE(dialogSideMargin(399), 16);
        QCOMPARE(dialogSideMargin(400), 24);
        QVERIFY(choiceCardsInRow(560, 1.49));
        QVERIFY(!choiceCardsInRow(559, 1.0));
        QVERIFY(!choiceCardsInRow(900, 1.5));
    }
};

QTEST_MAIN(BuildingBlocksTest)
#include "tst_building_blocks.moc"
