#pragma once
// Items that remote-control focus can move to, by element key (objectName). An item that goes
// away leaves by itself; a key registered again points at the newer item.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class FocusRegistry : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit FocusRegistry(QObject *parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE void add(QQuickItem *item);
    // Only the item registered under its key is removed.
    Q_INVOKABLE void remove(QQuickItem *item);
    // Gives the item under key the active focus; false when there is none or it is disabled.
    Q_INVOKABLE bool focus(const QString &key);
    QQuickItem *item(const QString &key) const { return m_items.value(key); }

private:
    QHash<QString, QPointer<QQuickItem>> m_items;
};

} // namespace brimlo
