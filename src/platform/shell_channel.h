#pragma once
// The host program's method channel: a method name plus one argument value, answered
// asynchronously. Failures arrive as PlatformChannelError.

#include <QCoroTask>
#include <QString>
#include <QVariant>

namespace brimlo {

inline QString shellChannelName() { return QStringLiteral("com.brimlo.client/shell"); }
inline QString clientEnvironmentMethod() { return QStringLiteral("clientEnvironment"); }
inline QString setWindowBrightnessMethod() { return QStringLiteral("setWindowBrightness"); }

class ShellChannel {
public:
    virtual ~ShellChannel() = default;
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument) = 0;
};

// Asks the host to colour the window frame; true only when the host answered exactly true,
// so anything else sends the caller to the window manager. A failed call propagates.
QCoro::Task<bool> hostSetWindowBrightness(ShellChannel &channel, bool dark);

} // namespace brimlo
