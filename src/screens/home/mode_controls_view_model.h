#pragma once
// The capture-mode and routing-mode selectors: the values held in the state, whether each
// shows its busy indicator, and the change operations. Choosing the current value does nothing.
// A choice shows at once; the selector returns to the state's value only when the change is
// refused.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace brimlo {

class ModeControlsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    // Option lists of {value, icon, label}, in display order.
    Q_PROPERTY(QVariantList captureOptions READ captureOptions CONSTANT)
    Q_PROPERTY(QVariantList routingOptions READ routingOptions CONSTANT)
    Q_PROPERTY(QString captureMode READ captureMode NOTIFY captureChanged)
    Q_PROPERTY(int captureIndex READ captureIndex NOTIFY captureChanged)
    Q_PROPERTY(bool captureEnabled READ captureEnabled NOTIFY captureChanged)
    Q_PROPERTY(bool captureSwitching READ captureSwitching NOTIFY captureChanged)
    Q_PROPERTY(QString routingMode READ routingMode NOTIFY routingChanged)
    Q_PROPERTY(int routingIndex READ routingIndex NOTIFY routingChanged)
    Q_PROPERTY(bool routingEnabled READ routingEnabled NOTIFY routingChanged)
    Q_PROPERTY(bool routingSaving READ routingSaving NOTIFY routingChanged)

public:
    explicit ModeControlsViewModel(QObject *parent = nullptr) : QObject(parent) {}

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);

    QVariantList captureOptions() const;
    QVariantList routingOptions() const;

    QString captureMode() const { return captureModeName(shownCapture()); }
    int captureIndex() const { return shownCapture() == CaptureMode::systemProxy ? 0 : 1; }
    bool captureEnabled() const { return !capture().isBusy; }
    bool captureSwitching() const { return capture().operation == AppOperation::switchingCaptureMode; }
    QString routingMode() const { return routingModeName(shownRouting()); }
    int routingIndex() const { return shownRouting() == RoutingMode::smart ? 0 : 1; }
    bool routingEnabled() const { return !routing().isBusy; }
    bool routingSaving() const { return routing().operation == AppOperation::savingPreferences; }

    // value is an option's value ("system_proxy", "tun"; "smart", "global").
    Q_INVOKABLE void chooseCaptureMode(const QString &value);
    Q_INVOKABLE void chooseRoutingMode(const QString &value);

Q_SIGNALS:
    void contextChanged();
    void captureChanged();
    void routingChanged();

private:
    const CaptureControl &capture() const;
    const RoutingControl &routing() const;
    CaptureMode shownCapture() const { return m_chosenCapture.value_or(capture().captureMode); }
    RoutingMode shownRouting() const { return m_chosenRouting.value_or(routing().routingMode); }
    QCoro::Task<void> runCaptureChange(std::shared_ptr<AppController> controller, CaptureMode mode);
    QCoro::Task<void> runRoutingChange(std::shared_ptr<AppController> controller, RoutingMode mode);

    QPointer<ScreenContext> m_context;
    std::shared_ptr<AppController> m_controller;
    std::optional<Selection<CaptureControl>> m_capture;
    std::optional<Selection<RoutingControl>> m_routing;
    // The value chosen while its change runs.
    std::optional<CaptureMode> m_chosenCapture;
    std::optional<RoutingMode> m_chosenRouting;
};

} // namespace brimlo
