#pragma once
// The access page: the authorization link and the visible issue, and the open, refresh and copy
// actions with their busy flags. Each flag is set before its operation and cleared after it,
// also when it fails, while the page exists.

#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"
#include "screens/components/shown_issue.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace brimlo {

class AccessViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString link READ link NOTIFY linkChanged)
    Q_PROPERTY(bool hasLink READ hasLink NOTIFY linkChanged)
    Q_PROPERTY(brimlo::ShownIssue *issue READ issue CONSTANT)
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit AccessViewModel(QObject *parent = nullptr);
    ~AccessViewModel() override;

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);
    QString link() const;
    bool hasLink() const;
    ShownIssue *issue() { return &m_issue; }
    bool opening() const { return m_opening; }
    bool refreshing() const { return m_refreshing; }

    Q_INVOKABLE void open();
    Q_INVOKABLE void refresh();
    // Puts the link on the clipboard and shows access_copied; an empty link does nothing.
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void dismissIssue();

Q_SIGNALS:
    void contextChanged();
    void linkChanged();
    void openingChanged();
    void refreshingChanged();

private:
    QCoro::Task<void> runOpen(std::shared_ptr<AppController> controller);
    QCoro::Task<void> runRefresh(std::shared_ptr<AppController> controller);
    void sliceChanged(const AccessPage &slice);

    QPointer<ScreenContext> m_context;
    std::unique_ptr<Selection<AccessPage>> m_slice;
    ShownIssue m_issue;
    bool m_opening = false;
    bool m_refreshing = false;
};

} // namespace brimlo
