/*
 * Fills view copy through CopyProvider and turns a rejected key or parameter set into a script
 * RangeError instead of a C++ exception.
 */
#include "screens/components/copy_text.h"

#include "common/failures.h"
#include "copy/copy_provider.h"

#include <QJSEngine>

namespace brimlo {

CopyText::CopyText(QObject *parent) : QObject(parent) {}

QString CopyText::text(const QString &key, const QVariantMap &params) const {
    try {
        return CopyProvider::fill(key, params);
    } catch (const InvalidArgumentError &error) {
        // An exception must not unwind through the QML engine.
        if (QJSEngine *engine = qjsEngine(this))
            engine->throwError(QJSValue::RangeError, error.message() + QStringLiteral(": ") + key);
        // The key itself comes back as a visible placeholder; with no JS engine attached, only
        // this fallback happens.
        return key;
    }
}

} // namespace brimlo

#include "moc_copy_text.cpp"
