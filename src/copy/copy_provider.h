#pragma once
// The copy table as seen from QML.

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace brimlo {

class CopyProvider : public QObject {
    Q_OBJECT
public:
    explicit CopyProvider(QObject *parent = nullptr);

    // The text of key filled from params. A QML map carries no order of its own (a
    // QVariantMap iterates by key), so parameters are applied in the order their
    // placeholders first appear in the text, then the rest by key. The order only shows
    // when one value itself contains another parameter's placeholder.
    // An unknown key raises a script error when called from QML, else InvalidArgumentError.
    Q_INVOKABLE QString text(const QString &key, const QVariantMap &params = {}) const;

    // The same lookup for any caller: InvalidArgumentError for an unknown key.
    static QString fill(const QString &key, const QVariantMap &params);
};

} // namespace brimlo
