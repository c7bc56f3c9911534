/*
 * Keeps, for one window, the ordered list of open modal scopes together with the item each one
 * returns the focus to. It enforces the top scope through an event filter on the window and
 * through the activeFocusItemChanged signal. Scopes call open() and close(), and of() finds or
 * creates the window's only stack as a direct child. Entries hold weak pointers, so top() skips a
 * destroyed scope and the next close() prunes it. Giving the focus back, and pulling it back in,
 * are both queued so they run after the current event.
 */
#include "screens/components/modal_stack.h"

#include "screens/components/modal_scope.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace brimlo {

namespace {

bool isTab(const QKeyEvent &event) {
    // Tab combined with Ctrl, Alt or Meta is left to shortcuts; Shift is allowed because Shift+Tab
    // means backwards.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab;
}

bool forward(const QKeyEvent &event) {
    // Backtab, and Tab with Shift, both count as backwards.
    return event.key() == Qt::Key_Tab && !(event.modifiers() & Qt::ShiftModifier);
}

} // namespace

ModalStack::ModalStack(QQuickWindow &window) : QObject(&window), m_window(window) {
    // The window is the parent, so the stack is deleted together with it.
    window.installEventFilter(this);
    connect(&window, &QQuickWindow::activeFocusItemChanged, this, &ModalStack::focusMoved);
}

ModalStack &ModalStack::of(QQuickWindow &window) {
    // Only direct children are searched, so a stack found here belongs to this window and not to a
    // nested object.
    if (auto *stack = window.findChild<ModalStack *>(QString(), Qt::FindDirectChildrenOnly))
        return *stack;
    return *new ModalStack(window);
}

ModalScope *ModalStack::top() const {
    for (auto entry = m_entries.crbegin(); entry != m_entries.crend(); ++entry)
        if (entry->scope)
            return entry->scope;
    return nullptr;
}

void ModalStack::open(ModalScope &scope) {
    // Opening a scope that is already listed does nothing and keeps its first giveBackTo.
    for (const Entry &entry : std::as_const(m_entries))
        if (entry.scope == &scope)
            return;
    QQuickItem *focused = m_window.activeFocusItem();
    // visualFocus is read as a property; an item that does not have it reads as false and gets
    // PopupFocusReason back.
    const bool ringShown = focused && focused->property("visualFocus").toBool();
    m_entries.append({&scope, focused, ringShown ? Qt::TabFocusReason : Qt::PopupFocusReason});
    scope.takeFocus();
}

void ModalStack::close(ModalScope &scope) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&scope](const Entry &entry) { return entry.scope == &scope; });
    if (found == m_entries.end())
        return;
    const QPointer<QQuickItem> giveBackTo = found->giveBackTo;
    const Qt::FocusReason giveBackReason = found->giveBackReason;
    // The scope was on top when no live scope lies above it; dead entries above do not count.
    const bool wasTop = std::none_of(found + 1, m_entries.end(), [](const Entry &entry) { return entry.scope; });
    // A scope above that would give the focus back into this one gives it where this one would.
    for (auto above = found + 1; above != m_entries.end(); ++above)
        if (above->giveBackTo && scope.holds(above->giveBackTo)) {
            // Example: scope A is open, and B opens while the focus is on item x inside A. Closing
            // A hands x's place to A's own saved item, so closing B later does not aim the focus
            // into the closed A.
            above->giveBackTo = giveBackTo;
            above->giveBackReason = giveBackReason;
        }
    m_entries.erase(found);
    // Entries whose scope has been destroyed are dropped here.
    m_entries.removeIf([](const Entry &entry) { return !entry.scope; });
    if (wasTop)
        giveBack(giveBackTo, giveBackReason);
}

void ModalStack::giveBack(QPointer<QQuickItem> item, Qt::FocusReason reason) {
    // After the current event: the key or click that closed the scope is still being delivered,
    // and the scope may be on its way out of the scene.
    QMetaObject::invokeMethod(
        this,
        [this, item, reason] {
            ModalScope *scope = top();
            // The saved item must still exist, belong to this window, and be visible and enabled.
            const bool usable = item && item->window() == &m_window && item->isVisible() && item->isEnabled();
            // When a scope is still open, the saved item gets the focus only if it lies inside
            // that scope; otherwise the scope takes the focus itself.
            if (scope && !(usable && scope->holds(item)))
                scope->takeFocus();
            else if (usable)
                item->forceActiveFocus(reason);
        },
        Qt::QueuedConnection);
}

void ModalStack::focusMoved() {
    ModalScope *scope = top();
    QQuickItem *focused = m_window.activeFocusItem();
    // No focus, or focus on an ancestor (the window losing or regaining activation), is left alone.
    if (!scope || !focused || scope->holds(focused) || focused->isAncestorOf(scope))
        return;
    // The recheck is queued and reads the focus again, so it acts only if the same scope is still
    // on top and the focus is still outside it.
    QMetaObject::invokeMethod(
        this,
        [this, scope = QPointer<ModalScope>(scope)] {
            QQuickItem *now = m_window.activeFocusItem();
            if (scope && scope == top() && now && !scope->holds(now) && !now->isAncestorOf(scope))
                scope->takeFocus();
        },
        Qt::QueuedConnection);
}

QQuickItem *ModalStack::nextInside(const ModalScope &scope, QQuickItem *from, bool forward) {
    // The chain goes round the whole window; a few thousand steps cover any page here.
    constexpr int guard = 4096;
    QQuickItem *item = from;
    for (int step = 0; step < guard; ++step) {
        item = item->nextItemInFocusChain(forward);
        // A null item, or arriving back at from, means a full lap with no other item inside the
        // scope.
        if (!item || item == from)
            return from;
        // The scope itself is skipped as a target; only the items inside it count.
        if (item != &scope && scope.holds(item))
            return item;
    }
    return from;
}

bool ModalStack::eventFilter(QObject *watched, QEvent *event) {
    // Only key events on the window itself are examined.
    if (watched != &m_window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    ModalScope *scope = top();
    if (!scope)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    QQuickItem *focused = m_window.activeFocusItem();
    // While the focus is outside the top scope, both press and release are swallowed, so no
    // outside item receives any part of the key. The press also pulls the focus in.
    if (!focused || !scope->holds(focused)) {
        if (event->type() == QEvent::KeyPress)
            scope->takeFocus();
        return true;
    }
    // Other keys go on to the focused item inside the scope.
    if (!isTab(*key))
        return false;
    if (event->type() == QEvent::KeyPress) {
        QQuickItem *next = nextInside(*scope, focused, forward(*key));
        if (next != focused)
            next->forceActiveFocus(forward(*key) ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    // Tab presses and releases are always consumed, so Qt's own window-wide focus chain never
    // moves the focus out.
    return true;
}

} // namespace brimlo

#include "moc_modal_stack.cpp"
