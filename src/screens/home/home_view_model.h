#pragma once
// The home page's view model: the connection panel (status, power button, route tile) and the
// issue notices. It reads three slices of the state and tells the page only about the slice
// that changed.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/home/power_button_state.h"
#include "screens/components/screen_context.h"
#include "screens/route/route_figures.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace brimlo {

class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    // Status label and detail line.
    Q_PROPERTY(QString phase READ phase NOTIFY panelChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY panelChanged)
    Q_PROPERTY(QString statusKey READ statusKey NOTIFY panelChanged)
    Q_PROPERTY(QString statusRole READ statusRole NOTIFY panelChanged)
    Q_PROPERTY(QString detailText READ detailText NOTIFY detailChanged)
    // Power button.
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY panelChanged)
    Q_PROPERTY(QString buttonLabelKey READ buttonLabelKey NOTIFY panelChanged)
    Q_PROPERTY(QString buttonAccessibleName READ buttonAccessibleName NOTIFY panelChanged)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY panelChanged)
    Q_PROPERTY(bool buttonOn READ buttonOn NOTIFY panelChanged)
    Q_PROPERTY(bool transitioning READ transitioning NOTIFY panelChanged)
    Q_PROPERTY(QString powerIconKey READ powerIconKey NOTIFY panelChanged)
    Q_PROPERTY(QString progressIcon READ progressIcon NOTIFY panelChanged)
    Q_PROPERTY(QString progressIconKey READ progressIconKey NOTIFY panelChanged)
    // Route tile.
    Q_PROPERTY(bool busy READ busy NOTIFY panelChanged)
    Q_PROPERTY(QString entryName READ entryName NOTIFY panelChanged)
    Q_PROPERTY(QString landingName READ landingName NOTIFY panelChanged)
    Q_PROPERTY(QString entryRttText READ entryRttText NOTIFY panelChanged)
    Q_PROPERTY(QString entryRttIcon READ entryRttIcon NOTIFY panelChanged)
    Q_PROPERTY(QString entryRttRole READ entryRttRole NOTIFY panelChanged)
    Q_PROPERTY(QString loadText READ loadText NOTIFY panelChanged)
    Q_PROPERTY(QString loadIcon READ loadIcon NOTIFY panelChanged)
    Q_PROPERTY(QString loadRole READ loadRole NOTIFY panelChanged)
    Q_PROPERTY(QString routeAccessibleName READ routeAccessibleName NOTIFY panelChanged)
    // Notices: the page tells whether it is the top-most page of its navigator.
    Q_PROPERTY(bool topMost READ topMost WRITE setTopMost NOTIFY topMostChanged)
    Q_PROPERTY(int noticeDurationMs READ noticeDurationMs CONSTANT)

public:
    static constexpr int noticeDuration = 8000;

    explicit HomeViewModel(QObject *parent = nullptr);

    ScreenContext *context() const { return m_context; }
    // Reads the state through the context's controller from now on.
    void setContext(ScreenContext *context);

    QString phase() const { return connectionPhaseName(panel().phase); }
    QString statusText() const { return m_status.text; }
    QString statusKey() const { return m_status.key; }
    QString statusRole() const { return m_status.role; }
    QString detailText() const;

    QString buttonLabel() const { return m_button.label; }
    QString buttonLabelKey() const { return m_button.labelKey; }
    QString buttonAccessibleName() const { return m_button.accessibleName; }
    bool buttonEnabled() const { return m_button.enabled; }
    bool buttonOn() const { return m_button.on; }
    bool transitioning() const { return m_button.transitioning; }
    QString powerIconKey() const { return m_button.powerIconKey; }
    QString progressIcon() const { return m_button.progressIcon; }
    QString progressIconKey() const { return m_button.progressIconKey; }

    bool busy() const { return panel().isBusy; }
    QString entryName() const;
    QString landingName() const;
    QString entryRttText() const { return m_entryRtt.text; }
    QString entryRttIcon() const { return m_entryRtt.icon; }
    QString entryRttRole() const { return m_entryRtt.role; }
    QString loadText() const { return m_load.text; }
    QString loadIcon() const { return m_load.icon; }
    QString loadRole() const { return m_load.role; }
    QString routeAccessibleName() const;

    bool topMost() const { return m_topMost; }
    void setTopMost(bool topMost);
    int noticeDurationMs() const { return noticeDuration; }

    // The power button's activation: disconnect when on, connect when off; a disabled button
    // ignores it.
    Q_INVOKABLE void activatePowerButton();
    // The route tile and the per-app row ask to navigate; while an operation runs (busy)
    // nothing opens, else the matching signal tells the page to open it.
    Q_INVOKABLE void requestRouteSelection();
    Q_INVOKABLE void requestPerAppPage();

Q_SIGNALS:
    void routeSelectionRequested();
    void perAppPageRequested();
    void contextChanged();
    void panelChanged();
    void detailChanged();
    void topMostChanged();
    // Show a notice with the issue's title and, when not empty, its recovery text.
    void notice(const QString &title, const QString &recovery);

private:
    const ConnectionPanel &panel() const;
    // Quitting could not confirm the disconnect, and the quit dialog says so.
    bool disconnectUnconfirmed() const;
    void panelUpdated();
    void issueChanged(const std::optional<ClientIssue> &issue);

    QPointer<ScreenContext> m_context;
    std::shared_ptr<AppController> m_controller;
    std::optional<Selection<ConnectionPanel>> m_panel;
    std::optional<Selection<qint64>> m_duration;
    std::optional<Selection<std::optional<ClientIssue>>> m_issue;
    std::optional<Selection<bool>> m_disconnectUnconfirmed;
    PowerButtonState m_button;
    ConnectionStatusLine m_status;
    FigureLine m_entryRtt;
    FigureLine m_load;
    ConnectionPhase m_shownPhase = ConnectionPhase::disconnected;
    bool m_topMost = true;
};

} // namespace brimlo
