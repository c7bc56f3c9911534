#pragma once
// The refusals of system proxy capture, with codes the client files under "environment".

#include "control/command_error.h"
#include "control/error_codes.h"

namespace brimlo::runtime_service {

inline CommandError captureFailed(const QString &step) {
    return CommandError(QStringLiteral("无法修改系统代理设置: ") + step,
                        QString::fromLatin1(error_codes::kSystemProxyChangeFailed),
                        QString::fromLatin1(error_stages::kSystemProxy));
}

inline CommandError desktopUnsupported(const QString &desktop) {
    return CommandError(QStringLiteral("当前桌面环境不支持自动设置系统代理: ")
                            + (desktop.isEmpty() ? QStringLiteral("(未知)") : desktop),
                        QString::fromLatin1(error_codes::kSystemProxyUnsupported),
                        QString::fromLatin1(error_stages::kSystemProxy));
}

} // namespace brimlo::runtime_service
