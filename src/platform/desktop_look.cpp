/*
 * Holds the desktop's look values and emits changed only when setValues receives values that
 * differ from the stored ones.
 */
#include "platform/desktop_look.h"

namespace brimlo {

DesktopLook::DesktopLook(DesktopLookValues values, QObject *parent) : QObject(parent), m_values(values) {}

void DesktopLook::setValues(const DesktopLookValues &values) {
    if (values == m_values)
        return;
    m_values = values;
    Q_EMIT changed();
}

} // namespace brimlo

#include "moc_desktop_look.cpp"
