/*
 * Declares a painted Qt Quick item with size, startColor and endColor properties for QML. All
 * three share the single changed signal, so a binding on any one of them is re-read after a change
 * to any of them.
 */
#pragma once
// The product name painted with a horizontal brand gradient.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class WordmarkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY changed)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY changed)

public:
    explicit WordmarkItem(QQuickItem *parent = nullptr);

    // The painted word is fixed; painting and the implicit size both measure it.
    static QString word() { return QStringLiteral("Brimlo"); }

    qreal size() const { return m_size; }
    void setSize(qreal size);
    QColor startColor() const { return m_start; }
    void setStartColor(const QColor &color);
    QColor endColor() const { return m_end; }
    void setEndColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void changed();

private:
    QFont font() const;
    void updateImplicitSize();

    // Size is the font's pixel size, 22 by default; both colours are invalid QColors until they
    // are set.
    qreal m_size = 22;
    QColor m_start;
    QColor m_end;
};

} // namespace brimlo
