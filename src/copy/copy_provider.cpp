/*
 * Exposes the copy table to QML. text() wraps the static fill(), which looks up a key and, when
 * parameters are given, passes them on to ClientCopy in the order their placeholders appear. A
 * failed lookup leaves fill as InvalidArgumentError, and text() turns it into a script error when
 * a QML engine owns the object.
 */
#include "copy/copy_provider.h"

#include "common/failures.h"
#include "copy/client_copy.h"

#include <QJSEngine>
#include <QRegularExpression>

namespace brimlo {

namespace {

// Walks the placeholders from left to right and takes each name from rest at most once, so a
// repeated placeholder or one with no parameter adds nothing. Example: text "{b} and {a}" with
// params a, b, c gives b, a, c.
CopyParams orderedByPlaceholders(const QString &text, const QVariantMap &params) {
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]+)\\}"));
    CopyParams ordered;
    ordered.reserve(params.size());
    QVariantMap rest = params;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        const QString name = matches.next().captured(1);
        const auto found = rest.constFind(name);
        if (found == rest.constEnd())
            continue;
        ordered.append({name, *found});
        rest.erase(found);
    }
    for (auto it = rest.constBegin(); it != rest.constEnd(); ++it)
        ordered.append({it.key(), it.value()});
    return ordered;
}

} // namespace

CopyProvider::CopyProvider(QObject *parent) : QObject(parent) {}

QString CopyProvider::fill(const QString &key, const QVariantMap &params) {
    QString raw = ClientCopy::text(key);
    // With no parameters the raw text is returned as is, without a second lookup.
    if (params.isEmpty())
        return raw;
    return ClientCopy::text(key, orderedByPlaceholders(raw, params));
}

QString CopyProvider::text(const QString &key, const QVariantMap &params) const {
    try {
        return fill(key, params);
    } catch (const InvalidArgumentError &error) {
        // An exception must not unwind through the QML engine; report it as a script error.
        QJSEngine *engine = qjsEngine(this);
        if (!engine)
            throw;
        engine->throwError(QJSValue::RangeError, error.message() + QStringLiteral(": ") + key);
        return key;
    }
}

} // namespace brimlo

#include "moc_copy_provider.cpp"
