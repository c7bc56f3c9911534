#pragma once
// An installed application's icon (QML `AppIcon`): PNG bytes decoded once for the window's
// pixel ratio and painted as a square with rounded corners.

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class AppIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppIcon)
    Q_PROPERTY(QByteArray png READ png WRITE setPng NOTIFY pngChanged)
    Q_PROPERTY(double radius MEMBER m_radius NOTIFY pngChanged)
    // Whether the bytes held an image.
    Q_PROPERTY(bool decoded READ decoded NOTIFY decodedChanged)

public:
    explicit AppIconItem(QQuickItem *parent = nullptr);

    QByteArray png() const { return m_png; }
    void setPng(const QByteArray &png);
    bool decoded() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void pngChanged();
    void decodedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void decode();

    QByteArray m_png;
    QImage m_image;
    double m_decodedRatio = 0;
    double m_radius = 10;
};

} // namespace brimlo
