/*
 * Makes a QML item into a modal focus scope that is registered with its window's ModalStack
 * exactly while it is complete and visible in a window. It leaves that stack when it is hidden,
 * moved to another window or destroyed. follow() is the one place that brings m_stack into line
 * with that state, and it runs on completion, on a scene change and on a visibility change.
 * keyPressEvent handles Escape and the optional arrow navigation for keys that reach the scope
 * itself.
 */
#include "screens/components/modal_scope.h"

#include "screens/components/modal_stack.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace brimlo {

ModalScope::ModalScope(QQuickItem *parent) : QQuickItem(parent) {
    // As a focus scope it remembers which child had focus last, so giving the scope focus hands it
    // to that child. It is not a Tab stop itself.
    setFlag(ItemIsFocusScope);
    setActiveFocusOnTab(false);
}

ModalScope::~ModalScope() {
    // Removes the entry so that, if this scope was on top, the focus is given back.
    if (m_stack)
        m_stack->close(*this);
}

void ModalScope::setInitialFocus(QQuickItem *item) {
    if (item == m_initialFocus)
        return;
    m_initialFocus = item;
    Q_EMIT initialFocusChanged();
}

void ModalScope::setArrowsMoveFocus(bool on) {
    if (on == m_arrowsMoveFocus)
        return;
    m_arrowsMoveFocus = on;
    Q_EMIT arrowsMoveFocusChanged();
}

bool ModalScope::holds(const QQuickItem *item) const {
    return item && (item == this || isAncestorOf(item));
}

void ModalScope::takeFocus() {
    // initialFocus is used only while it still exists, lies inside this scope, and is visible and
    // enabled; otherwise the scope's own remembered child gets the focus.
    if (m_initialFocus && holds(m_initialFocus) && m_initialFocus->isVisible() && m_initialFocus->isEnabled())
        m_initialFocus->forceActiveFocus(Qt::PopupFocusReason);
    else
        forceActiveFocus(Qt::PopupFocusReason);
}

void ModalScope::componentComplete() {
    // The base call comes first, so that isComponentComplete() is already true when follow()
    // checks it.
    QQuickItem::componentComplete();
    follow();
}

void ModalScope::itemChange(ItemChange change, const ItemChangeData &data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        follow();
}

// Open while shown in a window, closed otherwise.
void ModalScope::follow() {
    if (!isComponentComplete())
        return;
    QQuickWindow *shownIn = isVisible() ? window() : nullptr;
    // A scope that is hidden, or shown in a different window, closes on its old stack. m_stack is
    // cleared before close(), so a follow() reached during close() sees no stack.
    if (m_stack && (!shownIn || m_stack->parent() != shownIn)) {
        QPointer<ModalStack> stack = m_stack;
        m_stack = nullptr;
        stack->close(*this);
    }
    // This also covers moving to another window: after closing on the old stack, it opens on the
    // new one.
    if (shownIn && !m_stack) {
        m_stack = &ModalStack::of(*shownIn);
        m_stack->open(*this);
    }
}

void ModalScope::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Q_EMIT escapePressed();
        return;
    }
    if (m_arrowsMoveFocus && window()) {
        const int key = event->key();
        if (key == Qt::Key_Down || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Left) {
            const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
            QQuickItem *focused = window()->activeFocusItem();
            // When the focus is outside the scope, or there is none, the walk starts from the
            // scope itself, so the first arrow press lands on its first or last item.
            QQuickItem *next = ModalStack::nextInside(*this, holds(focused) ? focused : this, forward);
            if (next && next != this)
                next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
    // Any other key is ignored, so it travels on to the parent items.
    event->ignore();
}

} // namespace brimlo

#include "moc_modal_scope.cpp"
