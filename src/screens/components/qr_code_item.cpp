/*
 * Encodes text with libqrencode into a square matrix of booleans. It paints that matrix as black
 * modules on a white square as large as the item's shorter side, placed at the left and centred
 * vertically. setText re-encodes the text and repaints only when the text changes.
 */
#include "screens/components/qr_code_item.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace brimlo {

QrMatrix encodeQr(const QString &text) {
    QrMatrix matrix;
    // Empty text, like a failed encoding, leaves width 0, which paint() treats as nothing to draw.
    if (text.isEmpty())
        return matrix;
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the encoder pick the smallest version that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!code)
        return matrix;
    matrix.width = code->width;
    matrix.dark.resize(std::size_t(code->width) * std::size_t(code->width));
    for (std::size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setOpaquePainting(false);
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    m_matrix = encodeQr(text);
    update();
    Q_EMIT textChanged();
}

void QrCodeItem::paint(QPainter *painter) {
    if (m_matrix.width == 0)
        return;
    const qreal side = qMin(width(), height());
    // The module size may be fractional. For example, a side of 200 with 29 modules gives about
    // 6.9, which is why each module's edges are rounded on their own.
    const qreal module = side / m_matrix.width;
    const qreal top = (height() - side) / 2;
    painter->fillRect(QRectF(0, top, side, side), Qt::white);
    // Whole-pixel module edges keep neighbouring modules from leaving hairlines.
    for (int y = 0; y < m_matrix.width; ++y)
        for (int x = 0; x < m_matrix.width; ++x)
            if (m_matrix.at(x, y)) {
                const qreal left = std::round(x * module), right = std::round((x + 1) * module);
                const qreal upper = std::round(top + y * module), lower = std::round(top + (y + 1) * module);
                painter->fillRect(QRectF(left, upper, right - left, lower - upper), Qt::black);
            }
}

} // namespace brimlo

#include "moc_qr_code_item.cpp"
