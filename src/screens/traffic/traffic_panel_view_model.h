/*
 * Exposes the store's TrafficUsage to QML as reals. One selection, made in setContext, backs every
 * figure property, and its callback raises usageChanged, the single signal all four figures notify
 * on.
 */
#pragma once
// The traffic panel's figures: the amounts moved in the current period and the speed limit.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brimlo {

class TrafficPanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    // Bytes and bits per second as reals, for the animated figures.
    Q_PROPERTY(double totalBytes READ totalBytes NOTIFY usageChanged)
    Q_PROPERTY(double downlinkBytes READ downlinkBytes NOTIFY usageChanged)
    Q_PROPERTY(double uplinkBytes READ uplinkBytes NOTIFY usageChanged)
    Q_PROPERTY(double speedBps READ speedBps NOTIFY usageChanged)

public:
    explicit TrafficPanelViewModel(QObject *parent = nullptr) : QObject(parent) {}

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);

    // Both parts are converted to double before adding, so the sum is taken in floating point.
    double totalBytes() const { return double(usage().uplinkBytes) + double(usage().downlinkBytes); }
    double downlinkBytes() const { return double(usage().downlinkBytes); }
    double uplinkBytes() const { return double(usage().uplinkBytes); }
    double speedBps() const { return double(usage().speedBps); }

Q_SIGNALS:
    void contextChanged();
    void usageChanged();

private:
    const TrafficUsage &usage() const;

    // QPointer clears itself when the context object is destroyed, so context() then returns null.
    QPointer<ScreenContext> m_context;
    std::optional<Selection<TrafficUsage>> m_usage;
};

} // namespace brimlo
