#include "screens/components/live_region.h"

#include <QAccessible>

namespace brimlo {

void LiveRegion::setText(const QString &text) {
    if (text == m_text)
        return;
    const bool first = !isComponentComplete();
    m_text = text;
    // The name binds to the text, so the alert carries the new text.
    Q_EMIT textChanged();
    if (first || text.isEmpty())
        return;
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    Q_EMIT announced(text);
}

} // namespace brimlo

#include "moc_live_region.cpp"
