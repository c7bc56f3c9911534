#pragma once
// Line spacing for selectable text (QML singleton `TextLines`): TextEdit has no line height of
// its own, so it is set on every block of the document.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QQuickTextDocument>

namespace brimlo {

class TextLines : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TextLines(QObject *parent = nullptr) : QObject(parent) {}
    // factor 1.65 spaces lines at 165 % of their height.
    Q_INVOKABLE static void setLineHeight(QQuickTextDocument *document, double factor);
};

} // namespace brimlo
