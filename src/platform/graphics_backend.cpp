/*
 * Decides whether a device folder holds a renderD* or card* node this user can both read and
 * write; QDir::System is what lists character-device nodes.
 */
#include "platform/graphics_backend.h"

#include <QDir>
#include <QFileInfo>

namespace brimlo {

bool hasUsableGpuNode(const QString &deviceDirectory) {
    const QDir devices(deviceDirectory);
    const QFileInfoList nodes =
        devices.entryInfoList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System | QDir::Files);
    for (const QFileInfo &node : nodes) {
        if (node.isReadable() && node.isWritable())
            return true;
    }
    return false;
}

} // namespace brimlo
