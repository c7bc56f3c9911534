#pragma once
// A change that screen readers speak wherever the focus is (QML `LiveRegion`): every new text
// after the first is announced as an alert of this item, which the views mark as a notification
// named by the text.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class LiveRegion : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit LiveRegion(QQuickItem *parent = nullptr) : QQuickItem(parent) {}

    QString text() const { return m_text; }
    void setText(const QString &text);

Q_SIGNALS:
    void textChanged();
    // A text was handed to the screen readers (they hear it only while one listens).
    void announced(const QString &text);

private:
    QString m_text;
};

} // namespace brimlo
