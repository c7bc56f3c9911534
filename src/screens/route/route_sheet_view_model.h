#pragma once
// The route selection's view model: the entry and landing grids as the state shows them, the
// route being edited, the bottom bar's hint and the apply with its issue. It lives as long as
// the sheet is open; the sheet closes when `finished` is emitted.

#include "controller/app_controller.h"
#include "controller/route_choice.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"
#include "screens/components/shown_issue.h"
#include "screens/route/keyed_row_model.h"
#include "screens/route/route_focus.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace brimlo {

class RouteSheetViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set once, when the sheet opens: the route in force is read then.
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(brimlo::KeyedRowModel *entryTiles READ entryTiles CONSTANT)
    Q_PROPERTY(brimlo::KeyedRowModel *landingTiles READ landingTiles CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY stateChanged)
    Q_PROPERTY(bool changed READ changed NOTIFY stateChanged)
    Q_PROPERTY(bool applicable READ applicable NOTIFY stateChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY stateChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY stateChanged)
    Q_PROPERTY(QString hintIcon READ hintIcon NOTIFY stateChanged)
    Q_PROPERTY(QString hintRole READ hintRole NOTIFY stateChanged)
    Q_PROPERTY(brimlo::ShownIssue *issue READ shownIssue CONSTANT)
    Q_PROPERTY(bool hasIssue READ hasIssue NOTIFY stateChanged)
    Q_PROPERTY(QString issueTitle READ issueTitle NOTIFY stateChanged)
    Q_PROPERTY(QString issueRecovery READ issueRecovery NOTIFY stateChanged)
    Q_PROPERTY(bool issueRetryable READ issueRetryable NOTIFY stateChanged)
    Q_PROPERTY(bool issueClosable READ issueClosable NOTIFY stateChanged)

public:
    explicit RouteSheetViewModel(QObject *parent = nullptr);

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);
    KeyedRowModel *entryTiles() { return &m_entryTiles; }
    KeyedRowModel *landingTiles() { return &m_landingTiles; }

    bool busy() const { return m_applying || sheet().isBusy; }
    bool applying() const { return m_applying; }
    bool changed() const { return m_current != m_initial; }
    bool applicable() const { return isRouteApplicable(m_current, sheet().runtimeConfiguration); }
    bool canApply() const { return changed() && applicable() && !busy(); }
    QString hintText() const;
    QString hintIcon() const;
    QString hintRole() const;
    ShownIssue *shownIssue() { return &m_shownIssue; }
    bool hasIssue() const { return m_sheetIssue.has_value(); }
    QString issueTitle() const { return m_sheetIssue ? m_sheetIssue->title() : QString(); }
    QString issueRecovery() const { return m_sheetIssue ? m_sheetIssue->recovery() : QString(); }
    bool issueRetryable() const { return canApply(); }
    bool issueClosable() const { return !busy(); }

    const RouteChoice &current() const { return m_current; }
    const std::optional<ClientIssue> &sheetIssue() const { return m_sheetIssue; }

    Q_INVOKABLE void selectEntry(const QString &name);
    Q_INVOKABLE void selectLanding(const QString &slug);
    Q_INVOKABLE void apply();
    // Close button, cancel, Escape and back: refused (false) while busy.
    Q_INVOKABLE bool close();
    // The banner's close action.
    Q_INVOKABLE void closeIssue();

    // Television focus: the element key that an arrow key moves the focus to from fromKey
    // ("up", "down", "left", "right"), or empty; entryColumns is the entry grid's column count.
    Q_INVOKABLE QString focusTarget(const QString &fromKey, const QString &direction, int entryColumns) const;
    Q_INVOKABLE QString initialFocus(int entryColumns) const;

Q_SIGNALS:
    void contextChanged();
    void stateChanged();
    // The sheet is done: pop the page or close the dialog.
    void finished();

private:
    friend QCoro::Task<void> runRouteApply(QPointer<RouteSheetViewModel> sheet,
                                           std::shared_ptr<AppController> controller, RouteChoice choice);
    const RouteSheet &sheet() const;
    void applyFinished(const OperationResult &result);
    void rebuildTiles();
    void refresh();
    void replaceIssue(std::optional<ClientIssue> issue);
    RouteFocusMap focusMap(int entryColumns) const;

    QPointer<ScreenContext> m_context;
    std::shared_ptr<AppController> m_controller;
    std::optional<Selection<RouteSheet>> m_sheet;
    RouteChoice m_initial;
    RouteChoice m_current;
    bool m_applying = false;
    std::optional<ClientIssue> m_sheetIssue;
    ShownIssue m_shownIssue;
    KeyedRowModel m_entryTiles;
    KeyedRowModel m_landingTiles;
};

// Element keys of the tiles.
QString entryTileKey(const QString &name);
QString landingTileKey(const QString &slug);

} // namespace brimlo
