#pragma once
// A dialog's hold on the keyboard (QML `ModalScope`): while it is shown in a window it is that
// window's top modal scope (ModalStack): the focus goes to initialFocus, or to the scope's own
// focus chain, and stays inside until the scope is hidden or destroyed, when it goes back to
// where it was. Escape not taken by an item inside is reported as escapePressed; with
// arrowsMoveFocus the arrow keys move the focus like Tab and Backtab (remote controls).

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class ModalStack;

class ModalScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *initialFocus READ initialFocus WRITE setInitialFocus NOTIFY initialFocusChanged)
    Q_PROPERTY(bool arrowsMoveFocus READ arrowsMoveFocus WRITE setArrowsMoveFocus NOTIFY arrowsMoveFocusChanged)

public:
    explicit ModalScope(QQuickItem *parent = nullptr);
    ~ModalScope() override;

    QQuickItem *initialFocus() const { return m_initialFocus; }
    void setInitialFocus(QQuickItem *item);
    bool arrowsMoveFocus() const { return m_arrowsMoveFocus; }
    void setArrowsMoveFocus(bool on);

    // Gives the keyboard focus to initialFocus when it can take it, else to the scope.
    void takeFocus();
    // item is the scope or lies inside it.
    bool holds(const QQuickItem *item) const;

Q_SIGNALS:
    void initialFocusChanged();
    void arrowsMoveFocusChanged();
    void escapePressed();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void follow();

    QPointer<QQuickItem> m_initialFocus;
    QPointer<ModalStack> m_stack;
    bool m_arrowsMoveFocus = false;
};

} // namespace brimlo
