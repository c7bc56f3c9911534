// The window's one notice on the fake clock: a plain text stays 4 s, an issue as long as asked,
// and each new notice of either kind replaces the one shown with a fresh time.

#include "screens/components/notice_state.h"
#include "screens/components/screen_context.h"
#include "support/controller_fixture.h"
#include "support/fake_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

class NoticeStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plainTextStaysFourSeconds() {
        FakeClock clock;
        NoticeState notice(clock);
        notice.showText(QStringLiteral("链接已复制"));
        QVERIFY(notice.plainShown());
        QCOMPARE(notice.text(), QStringLiteral("链接已复制"));
        clock.advance(3999);
        QVERIFY(notice.plainShown());
        clock.advance(1);
        QVERIFY(!notice.plainShown());
        // The words stay for the fade-out.
        QCOMPARE(notice.text(), QStringLiteral("链接已复制"));
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void eachNoticeReplacesTheOneShown() {
        FakeClock clock;
        NoticeState notice(clock);
        QSignalSpy changes(&notice, &NoticeState::changed);
        notice.showIssue(QStringLiteral("update-notice"), QStringLiteral("无法打开更新页面"), QStringLiteral("请稍后重试"), 8000);
        QVERIFY(notice.issueShown());
        QVERIFY(!notice.plainShown());
        QCOMPARE(notice.issueKey(), QStringLiteral("update-notice"));
        clock.advance(3000);
        // A plain text hides the issue and runs its own 4 s.
        notice.showText(QStringLiteral("链接已复制"));
        QVERIFY(!notice.issueShown());
        QVERIFY(notice.plainShown());
        QCOMPARE(clock.pendingTimers(), 1);
        clock.advance(3000);
        // An issue hides the text; a second issue restarts the time.
        notice.showIssue(QStringLiteral("connection-error"), QStringLiteral("网络连接失败"), QString(), 8000);
        QVERIFY(!notice.plainShown());
        clock.advance(5000);
        notice.showIssue(QStringLiteral("connection-error"), QStringLiteral("服务暂时不可用"), QString(), 8000);
        clock.advance(7999);
        QVERIFY(notice.issueShown());
        QCOMPARE(notice.issueTitle(), QStringLiteral("服务暂时不可用"));
        clock.advance(1);
        QVERIFY(!notice.issueShown());
        QCOMPARE(clock.pendingTimers(), 0);
        // Four notices shown, one expiry.
        QCOMPARE(changes.size(), 5);
    }

    void noTimeShowsNothing() {
        FakeClock clock;
        NoticeState notice(clock);
        notice.showText(QStringLiteral("链接已复制"));
        notice.showIssue(QStringLiteral("connection-error"), QStringLiteral("网络连接失败"), QString(), 0);
        QVERIFY(!notice.issueShown());
        QVERIFY(!notice.plainShown());
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // The screen context's notice runs on the controller's clock.
    void contextUsesTheControllersClock() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        context.showIssueNotice(QStringLiteral("update-notice"), QStringLiteral("当前没有可用更新"), QString(), 8000);
        QVERIFY(context.notice()->issueShown());
        harness.clock.advance(8000);
        QVERIFY(!context.notice()->issueShown());
    }
};

QTEST_GUILESS_MAIN(NoticeStateTest)
#include "tst_notice_state.moc"
