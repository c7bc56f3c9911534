#pragma once
// The LAN sharing control on the home page: the preference, whether the switch may move, and
// the switch's change. A successful switch-on asks the page to open the dialog; switching off
// never does.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brimlo {

class LanSharingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool sharing READ sharing NOTIFY rowChanged)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY rowChanged)

public:
    explicit LanSharingViewModel(QObject *parent = nullptr) : QObject(parent) {}

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);

    // The choice shows at once while its change runs; a refusal returns to the preference.
    bool sharing() const { return m_chosen.value_or(row().lanSharingEnabled); }
    bool switchEnabled() const { return !row().isBusy; }

    // The switch moved to enabled. Refused while busy.
    Q_INVOKABLE void setSharing(bool enabled);
    // The outcome of a change this control asked for (also the end of the operation).
    void changeFinished(bool enabled, const OperationResult &result);

Q_SIGNALS:
    void contextChanged();
    void rowChanged();
    // Sharing was switched on: show the addresses.
    void openDialog();

private:
    const LanSharingRow &row() const;

    QPointer<ScreenContext> m_context;
    std::optional<Selection<LanSharingRow>> m_row;
    std::optional<bool> m_chosen;
};

} // namespace brimlo
