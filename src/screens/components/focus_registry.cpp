/*
 * Keeps weak pointers to items by their objectName; a later add under the same name overwrites the
 * earlier item, and focus looks the key up only when called.
 */
#include "screens/components/focus_registry.h"

namespace brimlo {

void FocusRegistry::add(QQuickItem *item) {
    // An item without an objectName has no key to be found by, so it is skipped.
    if (item && !item->objectName().isEmpty())
        m_items.insert(item->objectName(), item);
}

void FocusRegistry::remove(QQuickItem *item) {
    if (!item)
        return;
    const auto found = m_items.constFind(item->objectName());
    // Comparing the stored pointer stops an item that was replaced under its key from removing the
    // newer one.
    if (found != m_items.constEnd() && found.value() == item)
        m_items.remove(item->objectName());
}

bool FocusRegistry::focus(const QString &key) {
    // A destroyed item reads back as null here, so focus returns false for it.
    QQuickItem *target = m_items.value(key);
    if (!target || !target->isEnabled())
        return false;
    target->forceActiveFocus(Qt::TabFocusReason);
    return true;
}

} // namespace brimlo

#include "moc_focus_registry.cpp"
