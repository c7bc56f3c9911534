#pragma once
// The open modal scopes of one window, newest on top, and the window's keyboard guard: while a
// scope is open, no key reaches an item outside the top one. A key pressed while the focus is
// outside moves the focus in and is dropped; Tab and Backtab wrap around the top scope's items;
// focus that moves out (an item elsewhere asking for it) is taken back. When the top scope
// closes, the focus goes back to the item that had it when the scope opened.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QQuickWindow;

namespace brimlo {

class ModalScope;

class ModalStack : public QObject {
    Q_OBJECT

public:
    // The stack of window, made on first use; it lives as long as the window.
    static ModalStack &of(QQuickWindow &window);

    // Puts scope on top and gives it the focus; the item focused now gets it back on close.
    void open(ModalScope &scope);
    // Takes scope off; when it was on top, the focus goes back (after the current event).
    void close(ModalScope &scope);
    ModalScope *top() const;

    // The item after (or before) from in the focus chain that lies inside scope, wrapping around
    // the window; from itself when there is no other.
    static QQuickItem *nextInside(const ModalScope &scope, QQuickItem *from, bool forward);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ModalStack(QQuickWindow &window);
    void focusMoved();
    void giveBack(QPointer<QQuickItem> item, Qt::FocusReason reason);

    struct Entry {
        QPointer<ModalScope> scope;
        QPointer<QQuickItem> giveBackTo;
        // A control that showed its focus ring when the scope opened (the keyboard's user) shows
        // it again when the focus comes back.
        Qt::FocusReason giveBackReason = Qt::PopupFocusReason;
    };
    QQuickWindow &m_window;
    QList<Entry> m_entries;
};

} // namespace brimlo
