#pragma once
// Every user-visible text of the client, looked up by copy key. Texts may hold
// `{name}` placeholders that callers fill with ordered parameters.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <QVariant>

namespace brimlo {

using CopyParams = QList<QPair<QString, QVariant>>;

class ClientCopy {
public:
    ClientCopy() = delete;

    // The text of key, unchanged. Throws InvalidArgumentError for a key not in the table.
    static QString text(QStringView key);

    // The text of key with each "{name}" replaced by its value, one parameter after the
    // other in the given order. Strings go in unchanged, integers in decimal, anything else
    // by QVariant::toString(). Missing and surplus parameters are not errors.
    static QString text(QStringView key, const CopyParams &params);

    // All entries, in table order.
    static const QList<QPair<QString, QString>> &entries();

    // The text form a parameter value takes inside a text.
    static QString valueText(const QVariant &value);
};

} // namespace brimlo
