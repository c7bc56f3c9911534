#pragma once
// The copy table for the views (QML singleton `Copy`): Copy.text("access_title"),
// Copy.text("update_required_body", {version: "2.0.0"}).

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class CopyText : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Copy)
    QML_SINGLETON

public:
    explicit CopyText(QObject *parent = nullptr);
    // An unknown key raises a script error.
    Q_INVOKABLE QString text(const QString &key, const QVariantMap &params = {}) const;
};

} // namespace brimlo
