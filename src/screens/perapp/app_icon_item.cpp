/*
 * Decodes the PNG bytes into an image scaled for the window's device pixel ratio and paints it
 * clipped to a rounded rectangle. New bytes, entering a window or a changed ratio trigger decode.
 * decode records the ratio it used, so a later notification with the same ratio does nothing.
 * paint only draws the stored image.
 */
#include "screens/perapp/app_icon_item.h"

#include "screens/perapp/per_app_rules.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace brimlo {

AppIconItem::AppIconItem(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void AppIconItem::setPng(const QByteArray &png) {
    if (png == m_png)
        return;
    m_png = png;
    Q_EMIT pngChanged();
    decode();
}

void AppIconItem::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickPaintedItem::itemChange(change, value);
    if ((change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) && window() &&
        window()->effectiveDevicePixelRatio() != m_decodedRatio)
        decode();
}

void AppIconItem::decode() {
    const bool had = decoded();
    // Without a window the ratio is 1.0; the item decodes again once it enters a window whose
    // ratio differs.
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    m_decodedRatio = ratio;
    m_image = QImage();
    if (!m_png.isEmpty()) {
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // A size of zero or less from appIconDecodeSize leaves the image at its native size.
        if (const int size = appIconDecodeSize(ratio); size > 0)
            reader.setScaledSize(QSize(size, size));
        m_image = reader.read();
    }
    // decodedChanged fires only when the result switches between holding an image and holding
    // none, not on every decode.
    if (had != decoded())
        Q_EMIT decodedChanged();
    update();
}

void AppIconItem::paint(QPainter *painter) {
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
    painter->setClipPath(clip);
    painter->drawImage(QRectF(0, 0, width(), height()), m_image);
}

} // namespace brimlo

#include "moc_app_icon_item.cpp"
