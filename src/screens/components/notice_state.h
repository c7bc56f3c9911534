#pragma once
// The one notice at the bottom of the window: a plain text for 4 s (`showNotice`), or an issue
// (title, recovery text, element key) in the error colours for as long as asked. A new notice
// of either kind replaces the one shown and restarts the time; the time runs on the
// controller's clock.

#include "common/clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace brimlo {

class NoticeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The notice belongs to the screen context")
    Q_PROPERTY(bool plainShown READ plainShown NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool issueShown READ issueShown NOTIFY changed)
    Q_PROPERTY(QString issueKey READ issueKey NOTIFY changed)
    Q_PROPERTY(QString issueTitle READ issueTitle NOTIFY changed)
    Q_PROPERTY(QString issueRecovery READ issueRecovery NOTIFY changed)

public:
    static constexpr qint64 plainDurationMs = 4000;

    explicit NoticeState(Clock &clock, QObject *parent = nullptr);
    ~NoticeState() override;

    bool plainShown() const { return m_kind == Kind::plain; }
    // The texts stay after a notice hides, so it fades out with its words.
    QString text() const { return m_text; }
    bool issueShown() const { return m_kind == Kind::issue; }
    QString issueKey() const { return m_issueKey; }
    QString issueTitle() const { return m_issueTitle; }
    QString issueRecovery() const { return m_issueRecovery; }

    void showText(const QString &text);
    // durationMs below 1 shows nothing and hides the notice shown.
    void showIssue(const QString &key, const QString &title, const QString &recovery, qint64 durationMs);
    void hide();

Q_SIGNALS:
    void changed();

private:
    enum class Kind { none, plain, issue };
    void arm(qint64 durationMs);

    Clock &m_clock;
    Kind m_kind = Kind::none;
    QString m_text;
    QString m_issueKey;
    QString m_issueTitle;
    QString m_issueRecovery;
    std::unique_ptr<TimerHandle> m_timer;
};

} // namespace brimlo
