/*
 * Wraps the setWindowBrightness call: the flag goes in a map under "dark", and an answer such as 1
 * or "true" counts as false.
 */
#include "platform/shell_channel.h"

#include <QVariantMap>

namespace brimlo {

QCoro::Task<bool> hostSetWindowBrightness(ShellChannel &channel, bool dark) {
    QVariantMap argument;
    argument.insert(QStringLiteral("dark"), dark);
    const QVariant answer = co_await channel.invokeMethod(setWindowBrightnessMethod(), argument);
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

} // namespace brimlo
