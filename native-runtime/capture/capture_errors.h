#pragma once
// The refusals of system proxy capture, with codes the client files under "environment".

#include "protocol/command_error.h"

namespace brimlo::runtime_service {

inline CommandError captureFailed(const QString &step) {
    return CommandError(QStringLiteral("无法修改系统代理设置: ") + step,
                        RuntimeErrorCode::systemProxyChangeFailed, RuntimeErrorStage::systemProxy);
}

inline CommandError desktopUnsupported(const QString &desktop) {
    return CommandError(QStringLiteral("当前桌面环境不支持自动设置系统代理: ")
                            + (desktop.isEmpty() ? QStringLiteral("(未知)") : desktop),
                        RuntimeErrorCode::systemProxyDesktopUnsupported, RuntimeErrorStage::systemProxy);
}

} // namespace brimlo::runtime_service
