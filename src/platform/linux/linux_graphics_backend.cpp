#include "platform/graphics_backend.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <unistd.h>

#include <utility>

namespace brimlo {

bool hasUsableGpuNode(const QString &deviceDirectory) {
    const QDir devices(deviceDirectory);
    const QStringList nodes = devices.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System | QDir::Files);
    for (const QString &node : nodes) {
        if (::access(QFile::encodeName(devices.filePath(node)).constData(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

void chooseQuickBackend() {
    // The choice holds for the process: Qt takes it once, with the first window.
    static bool chosen = false;
    if (std::exchange(chosen, true))
        return;
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    // Mesa's switch for its CPU rasterizer says the same as a machine without a GPU.
    if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0 || !hasUsableGpuNode(QStringLiteral("/dev/dri")))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace brimlo
