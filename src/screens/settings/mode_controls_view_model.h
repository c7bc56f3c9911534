#pragma once
// The capture-mode and routing-mode selectors: the values held in the state, whether each
// shows its busy indicator, and the change operations. Choosing the current value does nothing;
// a failed change leaves the state's value, so the selector falls back by itself.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"

#include <QObject>
#include <QVariantList>
#include <memory>

namespace brimlo {

class ModeControlsViewModel : public QObject {
    Q_OBJECT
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
    explicit ModeControlsViewModel(std::shared_ptr<AppController> controller, QObject *parent = nullptr);

    static QVariantList captureOptions();
    static QVariantList routingOptions();

    QString captureMode() const { return captureModeName(m_capture.value().captureMode); }
    int captureIndex() const { return m_capture.value().captureMode == CaptureMode::systemProxy ? 0 : 1; }
    bool captureEnabled() const { return !m_capture.value().isBusy; }
    bool captureSwitching() const { return m_capture.value().operation == AppOperation::switchingCaptureMode; }
    QString routingMode() const { return routingModeName(m_routing.value().routingMode); }
    int routingIndex() const { return m_routing.value().routingMode == RoutingMode::smart ? 0 : 1; }
    bool routingEnabled() const { return !m_routing.value().isBusy; }
    bool routingSaving() const { return m_routing.value().operation == AppOperation::savingPreferences; }

    // value is an option's value ("system_proxy", "tun"; "smart", "global").
    Q_INVOKABLE void chooseCaptureMode(const QString &value);
    Q_INVOKABLE void chooseRoutingMode(const QString &value);

Q_SIGNALS:
    void captureChanged();
    void routingChanged();

private:
    std::shared_ptr<AppController> m_controller;
    Selection<CaptureControl> m_capture;
    Selection<RoutingControl> m_routing;
};

} // namespace brimlo
