#include "platform/graphics_backend.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <utility>

namespace brimlo {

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
