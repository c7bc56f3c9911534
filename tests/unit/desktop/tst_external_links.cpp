// Handing links to the browser: the URL rule first, then what the platform answers.

#include "common/failures.h"
#include "desktop/external_links.h"
#include "support/async_test.h"

#include <QTest>

#include <stdexcept>

using namespace brimlo;
using brimlo::testing::runTask;

namespace {

// Records every URL it is asked to launch before acting on answer, so a test can tell whether the
// URL rule refused a link before any launch was attempted.
class ScriptedLauncher final : public UrlLauncher {
public:
    enum class Answer { handedOver, refused, throwsRuntime, throwsLinkError };

    // Both throwing answers throw only after the URL is recorded, so launched holds the URL even
    // when the launch fails.
    QCoro::Task<bool> launch(QUrl url) override {
        launched.append(url);
        switch (answer) {
        case Answer::throwsRuntime:
            throw std::runtime_error("no D-Bus session");
        case Answer::throwsLinkError:
            throw ExternalLinkException(ExternalLinkFailure::invalidUrl);
        case Answer::refused:
            co_return false;
        case Answer::handedOver:
            break;
        }
        co_return true;
    }

    Answer answer = Answer::handedOver;
    QList<QUrl> launched;
};

// Runs open() to completion and returns the ExternalLinkException it threw, or nullopt when it
// finished; any other exception escapes and fails the calling test.
std::optional<ExternalLinkException> failureOf(ExternalLinks &links, const QString &url, qsizetype maxLength) {
    try {
        runTask(links.open(url, maxLength));
    } catch (const ExternalLinkException &error) {
        return error;
    }
    return std::nullopt;
}

const QString authorizationLink = QStringLiteral("https://brimlo.example/device?code=ABCD");

} // namespace

class ExternalLinksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensSafeLink() {
        ScriptedLauncher launcher;
        ExternalLinks links(launcher);
        runTask(links.open(authorizationLink, 2048));
        QCOMPARE(launcher.launched, QList<QUrl>{QUrl(authorizationLink)});
    }

    void refusesUnsafeLinkWithoutLaunching_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<qsizetype>("maxLength");
        // Only https without user information passes the rule, so plain http, a user part or
        // another scheme are each refused with a 4096 limit that length alone would allow.
        QTest::newRow("plain http") << "http://brimlo.example/" << qsizetype(4096);
        QTest::newRow("user information") << "https://me@brimlo.example/" << qsizetype(4096);
        QTest::newRow("other scheme") << "ftp://brimlo.example/" << qsizetype(4096);
        const QString base = "https://brimlo.example/?q=";
        // The padding makes the URL exactly one character over the limit: the base is 26
        // characters, so 2023 x characters give 2049 against a maxLength of 2048.
        QTest::newRow("2049 for authorization") << base + QString(2049 - base.size(), 'x') << qsizetype(2048);
    }

    void refusesUnsafeLinkWithoutLaunching() {
        QFETCH(QString, url);
        QFETCH(qsizetype, maxLength);
        ScriptedLauncher launcher;
        ExternalLinks links(launcher);
        const auto error = failureOf(links, url, maxLength);
        QVERIFY(error);
        QCOMPARE(error->failure(), ExternalLinkFailure::invalidUrl);
        QCOMPARE(error->message(), QStringLiteral("ExternalLinkException: invalid URL"));
        // An empty launched list proves the rule refused the link before the launcher was ever
        // asked.
        QVERIFY(launcher.launched.isEmpty());
    }

    void updatePageAllowsLongerLinks() {
        ScriptedLauncher launcher;
        ExternalLinks links(launcher);
        const QString base = "https://brimlo.example/?q=";
        // The same 2049-character URL is launched when no length is passed, so open()'s default
        // limit is at least 2049.
        runTask(links.open(base + QString(2049 - base.size(), 'x')));
        QCOMPARE(launcher.launched.size(), 1);
    }

    void platformFailuresAreUnavailable_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("message");
        // Answers and failures travel as int through the data table and are cast back in the test.
        QTest::newRow("refused") << int(ScriptedLauncher::Answer::refused) << int(ExternalLinkFailure::unavailable)
                                 << "ExternalLinkException: no external application could open the URL";
        // A runtime error from the platform becomes unavailable, with the error's own text
        // appended to the message in parentheses.
        QTest::newRow("throws") << int(ScriptedLauncher::Answer::throwsRuntime)
                                << int(ExternalLinkFailure::unavailable)
                                << "ExternalLinkException: no external application could open the URL "
                                   "(no D-Bus session)";
        // An ExternalLinkException thrown by the launcher keeps its own failure and message
        // instead of being turned into unavailable.
        QTest::newRow("link error passes") << int(ScriptedLauncher::Answer::throwsLinkError)
                                           << int(ExternalLinkFailure::invalidUrl)
                                           << "ExternalLinkException: invalid URL";
    }

    void platformFailuresAreUnavailable() {
        QFETCH(int, answer);
        QFETCH(int, failure);
        QFETCH(QString, message);
        ScriptedLauncher launcher;
        launcher.answer = ScriptedLauncher::Answer(answer);
        ExternalLinks links(launcher);
        // A 4096 limit lets the authorization link through the rule, so any failure here comes
        // from the launcher's answer.
        const auto error = failureOf(links, authorizationLink, 4096);
        QVERIFY(error);
        QCOMPARE(int(error->failure()), failure);
        QCOMPARE(error->message(), message);
    }
};

QTEST_GUILESS_MAIN(ExternalLinksTest)
#include "tst_external_links.moc"
