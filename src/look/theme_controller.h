#pragma once
// The theme mode the user chose (system, light or dark). set stores the mode, tells its
// listeners at once and then hands the mode to the persisting callback, whose failure is ignored.

#include "local/local_preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace brimlo {

class ThemeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The theme controller is created at start-up")
    // "system", "light" or "dark".
    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)

public:
    using Persist = std::function<QCoro::Task<void>(ThemeMode)>;

    explicit ThemeController(ThemeMode mode = ThemeMode::system, Persist persist = {}, QObject *parent = nullptr);

    ThemeMode mode() const { return m_mode; }
    QString modeName() const { return themeModeName(m_mode); }
    void set(ThemeMode mode);
    // An unknown name changes nothing.
    Q_INVOKABLE void setMode(const QString &name);

Q_SIGNALS:
    void modeChanged();

private:
    ThemeMode m_mode;
    Persist m_persist;
};

} // namespace brimlo
