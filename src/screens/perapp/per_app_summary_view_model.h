#pragma once
// The home page's per-application row (Android only): the rules' summary, whether they are
// being applied, and whether the row can open the editor.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brimlo {

class PerAppSummaryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    // The rules exist only on Android.
    Q_PROPERTY(bool available READ available NOTIFY contextChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY summaryChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY summaryChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY summaryChanged)

public:
    explicit PerAppSummaryViewModel(QObject *parent = nullptr) : QObject(parent) {}

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);

    bool available() const;
    QString subtitle() const;
    bool applying() const { return summary().operation == AppOperation::applyingAndroidProxySettings; }
    bool enabled() const { return !summary().isBusy; }

Q_SIGNALS:
    void contextChanged();
    void summaryChanged();

private:
    const PerAppSummary &summary() const;

    QPointer<ScreenContext> m_context;
    std::optional<Selection<PerAppSummary>> m_summary;
};

} // namespace brimlo
