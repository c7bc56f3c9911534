/*
 * Holds the supervisor's user-facing error texts as plain functions returning literals, most of
 * them in Chinese; each call builds a fresh QString and none keeps any state.
 */
#include "runtime/supervisor/supervisor_messages.h"

namespace brimlo::supervisor_text {

QString closing() { return QStringLiteral("Brimlo 隧道运行时连接正在关闭"); }
QString closed() { return QStringLiteral("Brimlo 隧道运行时连接已关闭"); }
QString exitedNeedsInitialize() { return QStringLiteral("Brimlo 隧道运行时进程已退出，需要重新初始化"); }
QString vanishedBeforeRequest() { return QStringLiteral("Brimlo 隧道运行时进程在请求发送前已退出，请重试"); }
QString notInitialized() { return QStringLiteral("Brimlo 隧道运行时进程尚未初始化"); }
// The only text here written in English.
QString invalidCaptureMode() { return QStringLiteral("invalid desktop capture mode"); }
QString exitedBeforeModeSwitch() { return QStringLiteral("Brimlo 隧道运行时在模式切换前已退出"); }
QString privilegeMismatch() { return QStringLiteral("Brimlo 隧道运行时权限代际不匹配"); }
QString tunNotCurrent() { return QStringLiteral("Brimlo TUN 网络服务未能进入特权运行代际"); }
QString retirementMismatch() { return QStringLiteral("Brimlo 隧道运行时退休请求与当前进程代际不匹配"); }
QString stopWithoutExit() { return QStringLiteral("Brimlo 隧道运行时进程状态不完整"); }
QString vanishedBeforeStop() { return QStringLiteral("Brimlo 隧道运行时进程在停止请求发送前已退出，请重试"); }
QString survivedTermination() { return QStringLiteral("Brimlo 隧道运行时进程未能在强制终止后退出"); }
QString terminationRefused() { return QStringLiteral("Brimlo 隧道运行时进程拒绝了强制终止请求"); }
QString tunSurvivedControlClose() { return QStringLiteral("Brimlo TUN 网络服务未能在控制通道关闭后退出"); }

QString consentDeclined() { return QStringLiteral("用户取消了 Brimlo TUN 网络服务授权"); }
// The exit code fills %1, so tunStartFailed(5) puts 5 inside the full-width parentheses.
QString tunStartFailed(int exitCode) {
    return QStringLiteral("Brimlo TUN 网络服务未能启动（%1）").arg(exitCode);
}
QString elevationUnavailable() { return QStringLiteral("无法请求 Brimlo TUN 网络服务所需的管理员授权"); }
QString consentWaitExpired() { return QStringLiteral("等待 Brimlo TUN 网络服务授权超时"); }
QString noControlConnection() { return QStringLiteral("Brimlo TUN 网络服务未建立控制通道"); }

} // namespace brimlo::supervisor_text
