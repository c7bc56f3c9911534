// The window as the user first sees it: size, title, and the start-up page.

#include "app/client_application.h"
#include "look/palette.h"
#include "app/root_view_model.h"
#include "support/async_test.h"

#include <QQmlApplicationEngine>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace brimlo;

class FirstWindowTest : public QObject {
    Q_OBJECT

    // The client keeps its settings, key and runtime cache here instead of the user's home.
    QTemporaryDir m_home;

private Q_SLOTS:
    // Runs before every test function, so each ClientApplication below resolves its settings and
    // cache folders from these variables into the temporary directory rather than the user's home,
    // on platforms whose standard paths follow the XDG variables.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
        qputenv("XDG_CACHE_HOME", m_home.filePath("cache").toUtf8());
    }

    // With the runtime beside it and the built-in default service, start-up walks through
    // both captions and reaches the home gate.
    void startupReachesReadyWithTheDefaultService() {
        ClientApplication client;
        QStringList captions;
        QVERIFY(client.load());
        // The label is read once before any event loop runs, so the first caption is captured even
        // if the gate moves on before the first gateChanged arrives.
        auto *label = client.window()->findChild<QObject *>(QStringLiteral("startup-label"));
        QVERIFY(label);
        captions << label->property("text").toString();
        RootViewModel *root = &client.root();
        // Appends a caption only when it differs from the last one, so repeated gate changes with
        // the same text leave a single entry and the list reads as the sequence of distinct
        // captions.
        auto record = [&] {
            const QString text = root->property("startupText").toString();
            if (captions.isEmpty() || captions.last() != text)
                captions << text;
        };
        QMetaObject::Connection watch =
            QObject::connect(root, &RootViewModel::gateChanged, record);
        // A long timeout: this client is built with no scripted controller, so start-up takes as
        // long as the real service does.
        QTRY_COMPARE_WITH_TIMEOUT(root->property("pageKey").toString(), QStringLiteral("home"), 60000);
        QObject::disconnect(watch);
        QCOMPARE(captions.first(), QStringLiteral("正在读取本机配置…"));
        QVERIFY2(captions.contains(QStringLiteral("正在启动网络服务…")), qPrintable(captions.join(" | ")));
        // The final caption is empty: once the home page is reached the start-up text is cleared.
        QCOMPARE(captions.last(), QString());
        brimlo::testing::runTask(client.shutdown());
    }

    // Tearing the client down while its runtime runs must not run other queued work in the
    // middle of the teardown (as a nested event loop would).
    void destructionRunsNothingElseMeanwhile() {
        bool ranDuringTeardown = false;
        {
            auto client = std::make_unique<ClientApplication>();
            QVERIFY(client->load());
            RootViewModel *root = &client->root();
            QTRY_COMPARE_WITH_TIMEOUT(root->property("pageKey").toString(), QStringLiteral("home"), 60000);
            // Queued with zero delay before the reset, it can only run if something processes
            // events, so a false flag right after the reset shows the destructor ran no nested
            // event loop.
            QTimer::singleShot(0, [&ranDuringTeardown] { ranDuringTeardown = true; });
            client.reset();
            QVERIFY(!ranDuringTeardown);
        }
        // Back in the test's own event loop the queued call does run, which shows it was pending
        // all along and not dropped.
        QTRY_VERIFY(ranDuringTeardown);
    }
    void windowGeometryAndTitle() {
        ClientApplication client;
        QVERIFY(client.load());
        QQuickWindow *window = client.window();
        QCOMPARE(window->title(), QStringLiteral("Brimlo"));
        QCOMPARE(window->size(), QSize(960, 600));
        QCOMPARE(window->minimumSize(), QSize(720, 480));
    }

    void startupPageShowsWordmarkSpinnerAndLabel() {
        ClientApplication client;
        QVERIFY(client.load());
        QQuickWindow *window = client.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        auto *label = window->findChild<QObject *>(QStringLiteral("startup-label"));
        QVERIFY(label);
        const QStringList captions{QStringLiteral("正在读取本机配置…"), QStringLiteral("正在启动网络服务…"), QString()};
        QVERIFY(captions.contains(label->property("text").toString()));
        auto *wordmark = window->findChild<QQuickItem *>(QStringLiteral("startup-wordmark"));
        QVERIFY(wordmark);
        QCOMPARE(wordmark->property("size").toReal(), 32.0);
        QVERIFY(window->findChild<QQuickItem *>(QStringLiteral("startup-spinner")));

        // The wordmark is painted with the brand gradient: its left edge is close to brand and
        // its right edge leans towards the limit colour.
        const QImage image = window->grabWindow();
        const QPointF topLeft = wordmark->mapToScene(QPointF(0, 0));
        const QRect box(topLeft.toPoint(), QSize(int(wordmark->width()), int(wordmark->height())));
        const Palette palette = client.theme().palette();
        auto closestTo = [&](const QColor &target, int fromX, int toX) {
            // The huge starting distance means that a scanned range with no pixels keeps the
            // result far above the limit of 40, so the check fails.
            int best = 1 << 30;
            for (int x = fromX; x < toX; ++x)
                for (int y = box.top(); y < box.bottom(); ++y) {
                    const QColor c = image.pixelColor(x, y);
                    // Summed absolute difference over the three channels: a pixel off by 10 in
                    // each channel scores 30, under the limit of 40.
                    const int d = qAbs(c.red() - target.red()) + qAbs(c.green() - target.green()) +
                                  qAbs(c.blue() - target.blue());
                    best = qMin(best, d);
                }
            return best;
        };
        // Only the outer thirds are scanned, so the middle of the gradient, where the two colours
        // mix, plays no part.
        const int third = box.width() / 3;
        QVERIFY2(closestTo(palette.brand, box.left(), box.left() + third) < 40, "no brand colour at the start");
        QVERIFY2(closestTo(palette.wordmarkEnd(), box.right() - third, box.right()) < 40,
                 "no gradient end colour at the end");
    }

    void latencyColoursFollowThresholds_data() {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("role");
        // Rows sit on both sides of each boundary: 119 and 120 for positive to warning, 259 and
        // 260 for warning to danger.
        QTest::newRow("119 ms") << 119 << "positive";
        QTest::newRow("120 ms") << 120 << "warning";
        QTest::newRow("259 ms") << 259 << "warning";
        QTest::newRow("260 ms") << 260 << "danger";
    }
    void latencyColoursFollowThresholds() {
        QFETCH(int, milliseconds);
        QFETCH(QString, role);
        // Both palettes must place the thresholds at the same values, although their colours
        // differ.
        for (const Palette &palette : {Palette::light(), Palette::darkLook()}) {
            const QColor expected = role == "positive" ? palette.positive
                                    : role == "warning" ? palette.warning
                                                        : palette.danger;
            QCOMPARE(palette.latencyColor(milliseconds), expected);
        }
    }
};

QTEST_MAIN(FirstWindowTest)
#include "tst_first_window.moc"
