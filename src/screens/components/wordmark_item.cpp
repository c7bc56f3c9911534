/*
 * Paints the fixed word in an extra-bold font whose pixel size follows the size property, filled
 * with a left-to-right gradient from the start colour to the end colour. The implicit size comes
 * from the same font metrics and is recomputed whenever size changes. Each setter ignores
 * unchanged values and otherwise requests a repaint and emits changed.
 */
#include "screens/components/wordmark_item.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace brimlo {

WordmarkItem::WordmarkItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    updateImplicitSize();
}

QFont WordmarkItem::font() const {
    QFont font;
    // Size is rounded to whole pixels and kept at least 1: 22.4 gives 22, and 0 or a negative size
    // gives 1.
    font.setPixelSize(qMax(1, qRound(m_size)));
    font.setWeight(QFont::ExtraBold);
    return font;
}

void WordmarkItem::updateImplicitSize() {
    const QFontMetricsF metrics(font());
    // Width is the word's advance rounded up plus 2 pixels; height is the font's line height
    // rounded up.
    setImplicitWidth(std::ceil(metrics.horizontalAdvance(word())) + 2);
    setImplicitHeight(std::ceil(metrics.height()));
}

void WordmarkItem::setSize(qreal size) {
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    updateImplicitSize();
    update();
    Q_EMIT changed();
}

void WordmarkItem::setStartColor(const QColor &color) {
    if (color == m_start)
        return;
    m_start = color;
    update();
    Q_EMIT changed();
}

void WordmarkItem::setEndColor(const QColor &color) {
    if (color == m_end)
        return;
    m_end = color;
    update();
    Q_EMIT changed();
}

void WordmarkItem::paint(QPainter *painter) {
    const QFont f = font();
    const QFontMetricsF metrics(f);
    const qreal textWidth = metrics.horizontalAdvance(word());
    QPainterPath path;
    // The baseline is the ascent plus half the spare height, which centres the line vertically;
    // the gradient spans only the text's width, not the item's.
    path.addText(QPointF(0, metrics.ascent() + (height() - metrics.height()) / 2), f, word());
    QLinearGradient gradient(QPointF(0, 0), QPointF(textWidth, 0));
    gradient.setColorAt(0, m_start);
    gradient.setColorAt(1, m_end);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, gradient);
}

} // namespace brimlo

#include "moc_wordmark_item.cpp"
