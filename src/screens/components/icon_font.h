#pragma once
// The glyphs of the Material Icons font (Debian: fonts-material-design-icons-iconfont), by the
// names the views use. QML singleton `IconFont`; the Icon component draws one.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class IconFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    explicit IconFont(QObject *parent = nullptr);

    static QString family() { return QStringLiteral("Material Icons"); }
    // The glyph of name as a one-character text; empty for a name the table does not hold.
    Q_INVOKABLE static QString glyph(const QString &name);
    static QStringList names();
};

} // namespace brimlo
