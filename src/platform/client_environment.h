#pragma once
// What the host tells the client about where it runs: the machine identifier, the data and
// runtime cache directories, the device manufacturer.

#include "platform/shell_channel.h"

#include <QString>
#include <QVariant>

namespace brimlo {

struct ClientEnvironment {
    QString machineId;
    QString dataDirectory;
    QString runtimeCacheDirectory;
    QString deviceManufacturer;

    friend bool operator==(const ClientEnvironment &, const ClientEnvironment &) = default;
};

// Validates the host's answer to clientEnvironment for the given platform. Texts are trimmed;
// a missing or non-text machine_id or device_manufacturer reads as "". A missing map, or a
// directory that is blank or not absolute on that platform, raises ClientEnvironmentError.
ClientEnvironment readClientEnvironment(const QVariant &answer, const QString &platform);

// Asks the host over channel and validates the answer. Every failure becomes
// ClientEnvironmentError except the client's own programming defects (logic errors,
// invalid arguments, exhausted memory), which pass unchanged.
QCoro::Task<ClientEnvironment> requestClientEnvironment(ShellChannel &channel, QString platform);

} // namespace brimlo
